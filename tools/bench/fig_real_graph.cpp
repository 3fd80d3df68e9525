// Figure 7: a PCM WAV played through the platform's filter graph manager, file
// source and WAVE parser into the renderer: wall time to EC_COMPLETE against
// the media's duration, and the positions reported during the run against the
// clock's stream time.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <uuids.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "clock_timeline.h"
#include "doubles/graph_pins.h"
#include "doubles/pcm_type.h"
#include "doubles/test_com.h"
#include "figures.h"
#include "object/com_uuids.h"
#include "support/precise_clock.h"
#include "support/wav_file.h"

namespace tacemo::bench {
namespace {

using testing::FirstPin;

// The platform's WAVE parser; not in the headers.
const CLSID kWaveParser = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

// The graph's reference clock: the platform's system clock, seen through a
// forwarder that notes the base time of the first advise after Reset, which is
// the stream start the graph gave the renderer. Free-threaded.
class AdviseRecordingClock final : public testing::DoubleUnknown<IReferenceClock> {
 public:
  static HRESULT Create(IReferenceClock* inner, AdviseRecordingClock** out) {
    *out = new (std::nothrow) AdviseRecordingClock(inner);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // PlayOnce calls this before each Run. The graph and this clock are kept between rounds, so
  // without it the next round would measure against the previous round's start.
  void Reset() { InterlockedExchange(&seen, 0); }
  bool StreamStart(REFERENCE_TIME* out) const {
    if (!seen) return false;
    *out = base;
    return true;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Only these two interfaces are answered, so whatever else the inner clock implements cannot
    // be reached through the forwarder.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IReferenceClock)) {
      *out = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override { return clock->GetTime(time); }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                          DWORD_PTR* cookie) override {
    // Only the caller that moves `seen` from 0 to 2 stores its base. Two first advises at the same
    // moment cannot both write it, and later advises of the run are just forwarded.
    if (InterlockedCompareExchange(&seen, 2, 0) == 0) {
      base = baseTime;
      InterlockedExchange(&seen, 1);
    }
    // The cookie comes from the inner clock and is handed on unchanged, which is why Unadvise can
    // pass it straight back.
    return clock->AdviseTime(baseTime, streamTime, event, cookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                              DWORD_PTR* cookie) override {
    return clock->AdvisePeriodic(start, period, semaphore, cookie);
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return clock->Unadvise(cookie); }

 private:
  explicit AdviseRecordingClock(IReferenceClock* inner) : clock(inner) {}
  ~AdviseRecordingClock() override = default;

  Microsoft::WRL::ComPtr<IReferenceClock> clock;
  volatile LONG seen = 0;  // 0 none, 2 being written, 1 `base` valid
  REFERENCE_TIME base = 0;
};

// Built once and played in every round. The clock appears twice: `clock` is what the filters see,
// `systemClock` is the inner one the timeline is calibrated on. GetTime forwards to it, so both
// give the same time.
struct Graph {
  Microsoft::WRL::ComPtr<IGraphBuilder> builder;
  Microsoft::WRL::ComPtr<IMediaControl> control;
  Microsoft::WRL::ComPtr<IMediaEvent> events;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking;
  // Asked directly, past the graph manager, so that the renderer's answer can be judged apart from
  // the graph's.
  Microsoft::WRL::ComPtr<IMediaSeeking> rendererSeeking;
  Microsoft::WRL::ComPtr<IReferenceClock> systemClock;
  Microsoft::WRL::ComPtr<AdviseRecordingClock> clock;
};

// Wires source, parser and renderer by hand, then sets the clock. On failure *graph may be partly
// filled and must not be played.
HRESULT BuildGraph(const tools::RendererModule& module, const std::wstring& path, Graph* graph) {
  RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder,
                                    reinterpret_cast<void**>(graph->builder.GetAddressOf())));
  Microsoft::WRL::ComPtr<IBaseFilter> source;
  RETURN_IF_FAILED(graph->builder->AddSourceFilter(path.c_str(), L"source", &source));
  Microsoft::WRL::ComPtr<IBaseFilter> parser;
  RETURN_IF_FAILED(CoCreateInstance(kWaveParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(parser.GetAddressOf())));
  RETURN_IF_FAILED(graph->builder->AddFilter(parser.Get(), L"WAVE parser"));
  Microsoft::WRL::ComPtr<IBaseFilter> renderer;
  RETURN_IF_FAILED(module.CreateRenderer(&renderer));
  RETURN_IF_FAILED(graph->builder->AddFilter(renderer.Get(), L"Velostra Tacemo"));

  Microsoft::WRL::ComPtr<IPin> sourceOut, parserIn, parserOut, rendererIn;
  RETURN_IF_FAILED(FirstPin(source.Get(), PINDIR_OUTPUT, &sourceOut));
  RETURN_IF_FAILED(FirstPin(parser.Get(), PINDIR_INPUT, &parserIn));
  // ConnectDirect puts no other filter in between, so the chain is exactly source, parser,
  // renderer. The parser's output pin is looked up after this step because a parser offers it once
  // it has read the file's format.
  RETURN_IF_FAILED(graph->builder->ConnectDirect(sourceOut.Get(), parserIn.Get(), nullptr));
  RETURN_IF_FAILED(FirstPin(parser.Get(), PINDIR_OUTPUT, &parserOut));
  RETURN_IF_FAILED(renderer->FindPin(L"In", &rendererIn));
  RETURN_IF_FAILED(graph->builder->ConnectDirect(parserOut.Get(), rendererIn.Get(), nullptr));

  RETURN_IF_FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IReferenceClock,
                                    reinterpret_cast<void**>(graph->systemClock.GetAddressOf())));
  RETURN_IF_FAILED(AdviseRecordingClock::Create(graph->systemClock.Get(), &graph->clock));
  Microsoft::WRL::ComPtr<IMediaFilter> graphFilter;
  RETURN_IF_FAILED(graph->builder.As(&graphFilter));
  // Set explicitly, or the graph would pick a default clock at Run and the forwarder would see no
  // advises.
  RETURN_IF_FAILED(graphFilter->SetSyncSource(graph->clock.Get()));

  RETURN_IF_FAILED(graph->builder.As(&graph->control));
  RETURN_IF_FAILED(graph->builder->QueryInterface(
      IID_IMediaEvent, reinterpret_cast<void**>(graph->events.GetAddressOf())));
  RETURN_IF_FAILED(graph->builder.As(&graph->seeking));
  return renderer.As(&graph->rendererSeeking);
}

// One play's figures. wallMs means something only when `completed` is true; startupMs stays 0 if
// no advise was recorded. A positive error is a position ahead of the clock.
struct RunResult {
  double wallMs = 0;
  double startupMs = 0;
  std::vector<double> graphErrorMs;     // graph position minus stream time
  std::vector<double> rendererErrorMs;  // the renderer's own answer minus stream time
  bool completed = false;
};

// Returns S_OK even when EC_COMPLETE never came: the caller must look at `completed`. A failure
// means that the event handle, the calibration or Run failed.
HRESULT PlayOnce(Graph& graph, double seconds, RunResult* out) {
  OAEVENT handleValue = 0;
  RETURN_IF_FAILED(graph.events->GetEventHandle(&handleValue));
  // The handle belongs to the graph, so it is not closed here.
  const HANDLE eventHandle = reinterpret_cast<HANDLE>(handleValue);
  // The last round left the graph at the end of the file; rewind the current position and leave
  // the stop position alone.
  LONGLONG zero = 0;
  graph.seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_NoPositioning);
  tools::ClockTimeline timeline;
  RETURN_IF_FAILED(timeline.Calibrate(graph.systemClock.Get()));
  graph.clock->Reset();

  // Read before Run, so that the time Run itself takes counts as start-up and wall time.
  const REFERENCE_TIME runAt = timeline.Now();
  RETURN_IF_FAILED(graph.control->Run());
  const LONGLONG giveUp = support::PreciseNow() + static_cast<LONGLONG>((seconds + 15) * 1e7);
  LONGLONG completeAt = 0;
  while (!completeAt && support::PreciseNow() < giveUp) {
    // The time-out also paces the position readings: one about every 10 ms while no event is
    // pending.
    const DWORD wait = WaitForSingleObject(eventHandle, 10);
    // Read before the queue is drained, so that handling the events does not add to the completion
    // time.
    const LONGLONG now = support::PreciseNow();
    if (wait == WAIT_OBJECT_0) {
      long code;
      LONG_PTR param1, param2;
      // Empties the queue without waiting, and frees the parameters of every event, wanted or not.
      while (graph.events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        graph.events->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE) completeAt = now;
      }
      continue;
    }
    REFERENCE_TIME streamStart = 0;
    if (!graph.clock->StreamStart(&streamStart)) continue;
    // Read once for both queries below, so the time they take shows up in the errors. A position
    // of 5,020,000 at stream time 5,000,000 is 20,000 units, or 2 ms ahead.
    const REFERENCE_TIME streamTime = timeline.Now() - streamStart;
    LONGLONG position = 0;
    // Only while the stream runs: before its start and after its end the
    // position has nothing to follow.
    if (streamTime <= 0 || streamTime >= static_cast<REFERENCE_TIME>(seconds * 1e7)) continue;
    if (SUCCEEDED(graph.seeking->GetCurrentPosition(&position))) {
      out->graphErrorMs.push_back(ToMs(position - streamTime));
    }
    if (SUCCEEDED(graph.rendererSeeking->GetCurrentPosition(&position))) {
      out->rendererErrorMs.push_back(ToMs(position - streamTime));
    }
  }
  REFERENCE_TIME streamStart = 0;
  if (graph.clock->StreamStart(&streamStart)) out->startupMs = ToMs(streamStart - runAt);
  out->completed = completeAt != 0;
  // completeAt is a reading of the precise counter and runAt one of the clock; ClockAt brings the
  // first onto the clock's scale before subtracting.
  if (out->completed) out->wallMs = ToMs(timeline.ClockAt(completeAt) - runAt);
  graph.control->Stop();
  return S_OK;
}

// Lets Largest find the worst error in either direction: of {-3, 2} it would give 2, of the
// magnitudes {3, 2} it gives 3.
std::vector<double> Magnitudes(const std::vector<double>& values) {
  std::vector<double> sizes;
  for (double value : values) sizes.push_back(std::fabs(value));
  return sizes;
}

}  // namespace

HRESULT RunRealGraph(BenchContext& context) {
  const BenchConfig& config = context.config;
  wchar_t directory[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, directory)) return LastErrorResult();
  // The process id keeps benches running at the same time from sharing a file. GetTempPathW ends
  // the directory with a backslash, so the name is simply appended.
  const std::wstring path =
      std::wstring(directory) + L"tacemo-bench-" + std::to_wstring(GetCurrentProcessId()) + L".wav";
  const WAVEFORMATEX format = testing::PcmFormat(44100, 2, 16);
  // Silence (a level of 0): the graph plays it, nobody hears it.
  HRESULT result =
      support::WritePcmWav(path, format.nSamplesPerSec, format.nChannels, format.wBitsPerSample,
                           static_cast<DWORD>(config.wavSeconds * 1000), 0.0);
  if (FAILED(result)) {
    context.report.Note("real graph: cannot write the WAV, " + HresultText(result));
    return result;
  }
  const double durationMs = config.wavSeconds * 1000;
  char label[64];
  std::snprintf(label, sizeof(label), "real graph, %.0f s WAV", config.wavSeconds);
  Row& wall = context.report.Add(7, label, "wall / duration", "x");
  // Start-up is taken off so that the goal judges the playing alone. For a 10 s file with a wall
  // time of 10,150 ms and 100 ms of start-up this is 1.005, within 1.01, where the row above shows
  // 1.015.
  Row& adjusted = context.report.Add(7, label, "(wall - start-up) / duration", "x",
                                     {GoalKind::kAtMost, 1, 1.01});
  Row& startup = context.report.Add(7, label, "start-up", "ms");
  // The median keeps its sign and shows a steady lead or lag; the row below drops the sign and
  // shows the worst single reading.
  Row& graphP50 = context.report.Add(7, label, "graph position - clock, p50", "ms");
  Row& graphMax = context.report.Add(7, label, "graph position - clock, max abs", "ms");
  Row& rendererP50 = context.report.Add(7, label, "renderer position - clock, p50", "ms");
  Row& rendererMax = context.report.Add(7, label, "renderer position - clock, max abs", "ms");
  {
    // Scoped so that the filters are released, and the source lets go of the WAV, before the file
    // is deleted.
    Graph graph;
    result = BuildGraph(context.module, path, &graph);
    if (FAILED(result)) {
      context.report.Note("real graph: cannot build the graph, " + HresultText(result));
    }
    // A failed build skips the loop but still reaches the deletion below.
    for (int round = 0; round < config.graphRounds && SUCCEEDED(result); ++round) {
      Progress("real graph: round %d of %d", round + 1, config.graphRounds);
      RunResult run;
      result = PlayOnce(graph, config.wavSeconds, &run);
      if (FAILED(result)) {
        context.report.Note("real graph: Run failed, " + HresultText(result));
        break;
      }
      if (!run.completed) {
        context.report.Note("real graph: no EC_COMPLETE within the duration plus 15 s");
        // A timed-out round adds to none of the rows, which keeps their series the same length,
        // and the next round is still tried.
        continue;
      }
      wall.measured.push_back(run.wallMs / durationMs);
      adjusted.measured.push_back((run.wallMs - run.startupMs) / durationMs);
      startup.measured.push_back(run.startupMs);
      // Each round adds one value per row. A round without position readings adds 0, as Quantile
      // and Largest give for an empty list.
      graphP50.measured.push_back(Quantile(run.graphErrorMs, 0.5));
      graphMax.measured.push_back(Largest(Magnitudes(run.graphErrorMs)));
      rendererP50.measured.push_back(Quantile(run.rendererErrorMs, 0.5));
      rendererMax.measured.push_back(Largest(Magnitudes(run.rendererErrorMs)));
    }
  }
  DeleteFileW(path.c_str());
  return result;
}

}  // namespace tacemo::bench
