// Figure 11: the stand-in's own reference clock, bent as a rig bends it. A
// WAV plays through the platform's graph manager, file source and WAVE
// parser into Velostra Tacemo Stand-in, on the clock the graph takes from it,
// once at the counter's own pace and once running fast
// (ITacemoClockControl::SetRateOffsetPpm before Run): wall time from
// IMediaControl::Run to EC_COMPLETE for each, and how much sooner the fast
// one ended. A clock running fast reaches the media's end sooner in real
// time, by the offset's share of the duration.
#include <windows.h>

#include <control.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "doubles/wave_graph.h"
#include "figures.h"
#include "support/wav_file.h"
#include "tacemo/tacemo.h"

namespace tacemo::bench {
namespace {

// Plays path to EC_COMPLETE on the stand-in's clock at ppm; *completeMs from
// just before Run.
HRESULT PlayOnOwnClock(const tools::RendererModule& module, const std::wstring& path,
                       double seconds, LONG ppm, double* completeMs) {
  Microsoft::WRL::ComPtr<IBaseFilter> standIn;
  RETURN_IF_FAILED(module.CreateFilter(CLSID_VelostraTacemoStandIn, &standIn));
  testing::WaveGraph graph;
  RETURN_IF_FAILED(graph.Build(path, standIn.Get()));
  // The clock Run would take, taken now so that it is bent before the run.
  RETURN_IF_FAILED(graph.builder->SetDefaultSyncSource());
  Microsoft::WRL::ComPtr<IReferenceClock> clock;
  RETURN_IF_FAILED(graph.graphFilter->GetSyncSource(&clock));
  if (!clock) return VFW_E_NO_CLOCK;
  Microsoft::WRL::ComPtr<ITacemoClockControl> bends;
  RETURN_IF_FAILED(clock.As(&bends));  // E_NOINTERFACE: not the stand-in's clock
  RETURN_IF_FAILED(bends->SetRateOffsetPpm(ppm));
  const HRESULT played = graph.RunToComplete(static_cast<DWORD>((seconds + 15) * 1000), completeMs);
  graph.control->Stop();
  return played;
}

}  // namespace

HRESULT RunClockDrift(BenchContext& context) {
  const BenchConfig& config = context.config;
  wchar_t directory[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, directory)) return LastErrorResult();
  const std::wstring path = std::wstring(directory) + L"tacemo-bench-drift-" +
                            std::to_wstring(GetCurrentProcessId()) + L".wav";
  HRESULT result =
      support::WritePcmWav(path, 44100, 2, 16, static_cast<DWORD>(config.driftSeconds * 1000), 0.0);
  if (FAILED(result)) {
    context.report.Note("clock drift: cannot write the WAV, " + HresultText(result));
    return result;
  }
  const LONG ppm = config.driftPpm;
  // What the duration takes in real time at the offset, short of its own.
  const double predictedMs = config.driftSeconds * 1000 * (ppm * 1e-6) / (1 + ppm * 1e-6);
  char label[64], fast[64], earlierStat[64], errorStat[64];
  std::snprintf(label, sizeof(label), "stand-in clock drift, %.0f s WAV", config.driftSeconds);
  std::snprintf(fast, sizeof(fast), "EC_COMPLETE after Run, %+ld ppm", static_cast<long>(ppm));
  std::snprintf(earlierStat, sizeof(earlierStat), "earlier at %+ld ppm", static_cast<long>(ppm));
  std::snprintf(errorStat, sizeof(errorStat), "|earlier - predicted %.2f|", predictedMs);
  Row& atPace = context.report.Add(11, label, "EC_COMPLETE after Run, 0 ppm", "s");
  Row& atFast = context.report.Add(11, label, fast, "s");
  Row& earlier = context.report.Add(11, label, earlierStat, "ms");
  Row& error = context.report.Add(11, label, errorStat, "ms", {GoalKind::kAtMost, 1, 5});
  for (int round = 0; round < config.driftRounds; ++round) {
    double completeMs[2] = {};
    const LONG ppms[2] = {0, ppm};
    for (int side = 0; side < 2 && SUCCEEDED(result); ++side) {
      Progress("clock drift: round %d of %d, %+ld ppm", round + 1, config.driftRounds,
               static_cast<long>(ppms[side]));
      result =
          PlayOnOwnClock(context.module, path, config.driftSeconds, ppms[side], &completeMs[side]);
    }
    if (FAILED(result)) {
      context.report.Note("clock drift: the stand-in's graph failed, " + HresultText(result));
      break;
    }
    atPace.measured.push_back(completeMs[0] / 1000);
    atFast.measured.push_back(completeMs[1] / 1000);
    earlier.measured.push_back(completeMs[0] - completeMs[1]);
    error.measured.push_back(std::fabs(completeMs[0] - completeMs[1] - predictedMs));
  }
  DeleteFileW(path.c_str());
  return result;
}

}  // namespace tacemo::bench
