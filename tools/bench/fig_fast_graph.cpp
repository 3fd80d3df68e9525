// Figure 9: files through the platform's graph manager, parsers and decoders
// with no reference clock, as fast as the source delivers: wall time from
// IMediaControl::Run to EC_COMPLETE with the renderer at the end, against the
// same graph ending in the bench's own minimal input pin.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <uuids.h>

#include <cstdio>
#include <string>

#include "doubles/graph_pins.h"
#include "figures.h"
#include "minimal_sink.h"
#include "support/precise_clock.h"

namespace tacemo::bench {
namespace {

// One play of path into sink, with no clock: the wall time to EC_COMPLETE in
// seconds.
HRESULT PlayUnclocked(const std::wstring& path, IBaseFilter* sink, double timeoutSeconds,
                      double* wallSeconds) {
  Microsoft::WRL::ComPtr<IGraphBuilder> builder;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder,
                                    reinterpret_cast<void**>(builder.GetAddressOf())));
  RETURN_IF_FAILED(builder->AddFilter(sink, L"sink"));
  Microsoft::WRL::ComPtr<IBaseFilter> source;
  RETURN_IF_FAILED(builder->AddSourceFilter(path.c_str(), L"source", &source));
  Microsoft::WRL::ComPtr<IPin> sourceOut, sinkIn;
  RETURN_IF_FAILED(testing::FirstPin(source.Get(), PINDIR_OUTPUT, &sourceOut));
  RETURN_IF_FAILED(sink->FindPin(L"In", &sinkIn));
  // Inserts the parser and the decoder the file needs, as a player's graph does.
  RETURN_IF_FAILED(builder->Connect(sourceOut.Get(), sinkIn.Get()));
  Microsoft::WRL::ComPtr<IMediaFilter> graphFilter;
  RETURN_IF_FAILED(builder.As(&graphFilter));
  RETURN_IF_FAILED(graphFilter->SetSyncSource(nullptr));
  Microsoft::WRL::ComPtr<IMediaControl> control;
  RETURN_IF_FAILED(builder.As(&control));
  Microsoft::WRL::ComPtr<IMediaEvent> events;
  RETURN_IF_FAILED(
      builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf())));
  const LONGLONG runAt = support::PreciseNow();
  RETURN_IF_FAILED(control->Run());
  long code = 0;
  HRESULT waited = events->WaitForCompletion(static_cast<long>(timeoutSeconds * 1000), &code);
  const LONGLONG completeAt = support::PreciseNow();
  control->Stop();
  RETURN_IF_FAILED(waited);
  if (code != EC_COMPLETE) return VFW_E_WRONG_STATE;
  *wallSeconds = static_cast<double>(completeAt - runAt) / 1e7;
  return S_OK;
}

struct MediaFile {
  const char* kind;
  const wchar_t* extension;
};

const MediaFile kFiles[] = {{"WAV", L".wav"}, {"FLAC", L".flac"}, {"MP3", L".mp3"}};

}  // namespace

HRESULT RunFastGraph(BenchContext& context) {
  const BenchConfig& config = context.config;
  if (config.mediaStem.empty()) {
    context.report.Note("fast real graph: no media (./tacemo bench makes it; --media STEM)");
    return S_FALSE;
  }
  const double seconds = config.fastGraphSeconds;
  HRESULT last = S_OK;
  for (const MediaFile& file : kFiles) {
    const std::wstring path = config.mediaStem + file.extension;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      context.report.Note(std::string("fast real graph: no ") + file.kind +
                          " file (its encoder was not installed)");
      continue;
    }
    char label[64];
    std::snprintf(label, sizeof(label), "fast real graph, %.0f s %s", seconds, file.kind);
    Row& wall = context.report.Add(9, label, "wall Run to EC_COMPLETE", "s",
                                   {GoalKind::kAtMostTimes, 1.1, 0});
    Row& speed = context.report.Add(9, label, "media s per wall s", "x");
    for (int round = 0; round < config.fastGraphRounds; ++round) {
      Progress("fast real graph: %s, round %d of %d", file.kind, round + 1, config.fastGraphRounds);
      double renderer = 0;
      double floor = 0;
      const char* failedSide = "";
      // Alternated, so that a slow moment of the machine falls on either side.
      for (int step = 0; step < 2; ++step) {
        const bool rendererTurn = (step + round) % 2 == 0;
        Microsoft::WRL::ComPtr<IBaseFilter> sink;
        last = rendererTurn ? context.module.CreateRenderer(&sink) : MinimalSink::Create(&sink);
        if (SUCCEEDED(last)) {
          last = PlayUnclocked(path, sink.Get(), seconds + 60, rendererTurn ? &renderer : &floor);
        }
        if (FAILED(last)) {
          failedSide = rendererTurn ? " with the renderer" : " with the minimal sink";
          break;
        }
      }
      if (FAILED(last)) {
        context.report.Note(std::string("fast real graph: ") + file.kind + " failed" + failedSide +
                            ", " + HresultText(last));
        break;
      }
      wall.measured.push_back(renderer);
      wall.floor.push_back(floor);
      speed.measured.push_back(seconds / renderer);
      speed.floor.push_back(seconds / floor);
    }
  }
  return last;
}

}  // namespace tacemo::bench
