// Figure 8: what recording the statistics costs. Processor time per paced
// sample of the module against the same build's renderer with recording
// switched off (TacemoUnrecorded.ax, built beside the program from the same
// libraries: only its class table differs), in alternating pairs of windows
// of one run.
#include <windows.h>

#include <string>
#include <vector>

#include "figures.h"
#include "renderer_rig.h"
#include "sample_feeder.h"
#include "support/precise_clock.h"
#include "tacemo/tacemo.h"

namespace tacemo::bench {
namespace {

constexpr REFERENCE_TIME kRunLead = 20 * kUnitsPerMs;
// From the run to the window: the first samples' start-up passes first, and
// the renderer has seen that its new clock keeps the counter's pace (eight
// samples).
constexpr DWORD kWarmUpMs = 120;

struct Pass {
  double cpuPerSampleUs = 0;
  size_t inWindow = 0;
  ULONGLONG rendered = 0;  // as the renderer's own statistics count them
};

// A paced stream measured over a window of windowMs while the streaming thread
// lives (the fine meter loses a thread's time once it has exited).
HRESULT PacedPass(const BenchContext& context, tools::RendererRig& rig, DWORD windowMs, Pass* out) {
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  tools::FeedPlan plan;
  plan.sampleCount = 0;  // until RequestStop
  RETURN_IF_FAILED(PrerollFeed(rig, feeder, plan));
  RETURN_IF_FAILED(rig.RunSoon(kRunLead, nullptr));
  Sleep(static_cast<DWORD>(kRunLead / kUnitsPerMs) + kWarmUpMs);
  // The main thread only sleeps in the window, and is left out of it.
  const LONGLONG before = context.cpu.NowWithoutMainThread();
  const LONGLONG windowStart = support::PreciseNow();
  Sleep(windowMs);
  const LONGLONG windowEnd = support::PreciseNow();
  const LONGLONG used = context.cpu.NowWithoutMainThread() - before;
  feeder.RequestStop();
  const bool finished = feeder.Join(5000);
  Microsoft::WRL::ComPtr<ITacemoRendererStats> stats;
  TACEMO_RENDERER_STATS figures = {};
  figures.size = sizeof(figures);
  if (SUCCEEDED(rig.Filter()->QueryInterface(IID_PPV_ARGS(&stats)))) stats->GetStats(&figures);
  rig.Stop();
  feeder.Join(INFINITE);
  if (!finished) return VFW_E_TIME_EXPIRED;
  for (const tools::Delivery& delivery : feeder.Deliveries()) {
    if (SUCCEEDED(delivery.bufferResult) && delivery.returnAt >= windowStart &&
        delivery.returnAt < windowEnd) {
      ++out->inWindow;
    }
  }
  out->rendered = figures.samplesRendered;
  out->cpuPerSampleUs = out->inWindow ? ToMs(used) * 1000 / static_cast<double>(out->inWindow) : 0;
  return S_OK;
}

}  // namespace

HRESULT RunStatisticsCost(BenchContext& context) {
  const BenchConfig& config = context.config;
  // Loaded once and kept, as RendererModule keeps every module it loads.
  static tools::RendererModule unrecorded;
  HRESULT result =
      unrecorded.Path()[0] ? S_OK : unrecorded.LoadBesideProgram(L"TacemoUnrecorded.ax");
  if (FAILED(result)) {
    context.report.Note("statistics cost: no TacemoUnrecorded.ax, " + HresultText(result));
    return result;
  }

  Row& cpu = context.report.Add(8, "statistics cost", "CPU per paced sample", "us",
                                {GoalKind::kAtMostTimes, 1.02, 0});
  // The same judged pair by pair, where the load of the moment is shared most.
  Row& pairRatio =
      context.report.Add(8, "statistics cost", "recorded / unrecorded, pair median", "x");
  const DWORD windowMs = static_cast<DWORD>(config.statisticsSeconds * 1000);
  bool counted = true;
  bool unrecordedSilent = true;
  for (int round = 0; round < config.statisticsRounds; ++round) {
    Progress("statistics cost: round %d of %d", round + 1, config.statisticsRounds);
    // New rigs each round, made in turns: the rig made first ran a few
    // percent cheaper for the whole run, whichever module it held.
    tools::RendererRig recordingRig;
    tools::RendererRig unrecordedRig;
    if (round % 2 == 0) {
      RETURN_IF_FAILED(recordingRig.Create(context.module));
      RETURN_IF_FAILED(unrecordedRig.Create(unrecorded));
    } else {
      RETURN_IF_FAILED(unrecordedRig.Create(unrecorded));
      RETURN_IF_FAILED(recordingRig.Create(context.module));
    }
    // Short passes in pairs, ABBA, so that a change in the machine's load
    // falls on both sides alike; a round's figure is its passes' mean.
    double recordingUs = 0;
    double bareUs = 0;
    std::vector<double> pairRatios;
    for (int pair = 0; pair < config.statisticsPairs; ++pair) {
      double pairUs[2] = {};  // recording, bare
      for (int side = 0; side < 2; ++side) {
        const bool recordingSide = (side == 0) == ((round + pair) % 2 == 0);
        Pass pass;
        result = PacedPass(context, recordingSide ? recordingRig : unrecordedRig, windowMs, &pass);
        if (FAILED(result)) {
          context.report.Note("statistics cost: a pass failed, " + HresultText(result));
          return result;
        }
        if (recordingSide) {
          counted = counted && pass.inWindow > 0 && pass.rendered >= pass.inWindow;
          recordingUs += pass.cpuPerSampleUs;
          pairUs[0] = pass.cpuPerSampleUs;
        } else {
          unrecordedSilent = unrecordedSilent && pass.rendered == 0;
          bareUs += pass.cpuPerSampleUs;
          pairUs[1] = pass.cpuPerSampleUs;
        }
      }
      if (pairUs[1] > 0) pairRatios.push_back(pairUs[0] / pairUs[1]);
    }
    cpu.measured.push_back(recordingUs / config.statisticsPairs);
    pairRatio.measured.push_back(Quantile(pairRatios, 0.5));
    cpu.floor.push_back(bareUs / config.statisticsPairs);
  }
  if (!counted) context.report.Note("statistics cost: the recording side missed samples");
  if (!unrecordedSilent) context.report.Note("statistics cost: the unrecorded side recorded");
  return S_OK;
}

}  // namespace tacemo::bench
