// Figure 4: how late EC_COMPLETE comes after the last sample's stop time has
// passed on the clock, when that stop time is near at end of stream (posted at
// once) and when it is further away (posted by the one-shot timer), against
// the one-shot multimedia timer's own lateness.
#include <windows.h>

#include <evcode.h>
#include <mmsystem.h>

#include <vector>

#include "figures.h"
#include "floor_loops.h"
#include "renderer_rig.h"
#include "sample_feeder.h"

namespace tacemo::bench {
namespace {

constexpr REFERENCE_TIME kRunLead = 5 * kUnitsPerMs;
// The last sample's length: its stop time is this far from its start, which
// is when end of stream follows it. Under 50 ms is posted at once; the timer
// path takes a longer last sample.
constexpr REFERENCE_TIME kNearStop = 10 * kUnitsPerMs;
constexpr REFERENCE_TIME kFarStop = 100 * kUnitsPerMs;

struct Outcome {
  std::vector<double> ms;
  int missing = 0;  // no EC_COMPLETE within the time-out
  int extra = 0;    // more than one EC_COMPLETE
};

HRESULT CompleteOnce(tools::RendererRig& rig, const tools::ClockTimeline& timeline,
                     REFERENCE_TIME lastLength, Outcome* out) {
  rig.Events()->ClearEvents();
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  tools::FeedPlan plan;
  plan.sampleCount = 1;
  plan.length = lastLength;
  plan.endOfStream = true;
  RETURN_IF_FAILED(PrerollFeed(rig, feeder, plan));
  REFERENCE_TIME streamStart = 0;
  RETURN_IF_FAILED(rig.RunSoon(kRunLead, &streamStart));
  testing::RecordedEvent complete = {};
  const DWORD timeoutMs = static_cast<DWORD>(ToMs(kRunLead + lastLength)) + 2000;
  if (rig.Events()->WaitForNth(EC_COMPLETE, 1, timeoutMs, &complete)) {
    out->ms.push_back(ToMs(timeline.ClockAt(complete.at) - (streamStart + lastLength)));
    // A second one would come at once or with a timer: give it a moment.
    if (rig.Events()->WaitForNth(EC_COMPLETE, 2, 20)) ++out->extra;
  } else {
    ++out->missing;
  }
  rig.Stop();
  feeder.Join(INFINITE);
  return S_OK;
}

}  // namespace

HRESULT RunEndOfStream(BenchContext& context) {
  const BenchConfig& config = context.config;
  tools::RendererRig rig;
  HRESULT result = rig.Create(context.module);
  if (FAILED(result)) {
    context.report.Note("end of stream: no renderer rig, " + HresultText(result));
    return result;
  }
  Row& near50 = context.report.Add(4, "EC_COMPLETE, stop 10 ms away", "p50", "ms");
  Row& near99 = context.report.Add(4, "EC_COMPLETE, stop 10 ms away", "p99", "ms",
                                   {GoalKind::kAtMost, 1, 1.0});
  Row& far50 = context.report.Add(4, "EC_COMPLETE, stop 100 ms away", "p50", "ms");
  Row& far99 = context.report.Add(4, "EC_COMPLETE, stop 100 ms away", "p99", "ms",
                                  {GoalKind::kAtMostPlus, 1, 1.0});
  for (Row* row : {&near50, &near99, &far50, &far99}) row->compareByDifference = true;
  Outcome nearTotals;
  Outcome farTotals;
  int timerFailures = 0;
  // The renderer raises the timer resolution while it runs; so does the floor.
  timeBeginPeriod(1);
  for (int round = 0; round < config.rounds && SUCCEEDED(result); ++round) {
    Progress("end of stream: round %d of %d", round + 1, config.rounds);
    tools::ClockTimeline timeline;
    result = timeline.Calibrate(rig.Clock());
    Outcome nearRound;
    Outcome farRound;
    std::vector<double> floor;
    for (int i = 0; i < config.endOfStreamTries && SUCCEEDED(result); ++i) {
      result = CompleteOnce(rig, timeline, kNearStop, &nearRound);
      if (SUCCEEDED(result)) result = CompleteOnce(rig, timeline, kFarStop, &farRound);
      REFERENCE_TIME lateness = 0;
      // The renderer arms its timer a little after the run, at end of stream.
      if (SUCCEEDED(OneShotTimerLateness(rig.Clock(), timeline, kFarStop, &lateness))) {
        floor.push_back(ToMs(lateness));
      } else {
        ++timerFailures;
      }
    }
    near50.measured.push_back(Quantile(nearRound.ms, 0.5));
    near99.measured.push_back(Quantile(nearRound.ms, 0.99));
    far50.measured.push_back(Quantile(farRound.ms, 0.5));
    far99.measured.push_back(Quantile(farRound.ms, 0.99));
    far50.floor.push_back(Quantile(floor, 0.5));
    far99.floor.push_back(Quantile(floor, 0.99));
    for (auto [totals, round] :
         {std::pair{&nearTotals, &nearRound}, std::pair{&farTotals, &farRound}}) {
      totals->missing += round->missing;
      totals->extra += round->extra;
    }
  }
  timeEndPeriod(1);
  if (FAILED(result)) context.report.Note("end of stream: a try failed, " + HresultText(result));
  if (nearTotals.missing + farTotals.missing + nearTotals.extra + farTotals.extra) {
    context.report.Note("end of stream: EC_COMPLETE missing " +
                        std::to_string(nearTotals.missing + farTotals.missing) +
                        " times, posted twice " +
                        std::to_string(nearTotals.extra + farTotals.extra) + " times");
  }
  if (timerFailures) {
    context.report.Note("end of stream: the floor's timer failed " + std::to_string(timerFailures) +
                        " times");
  }
  context.report.Note(
      "end of stream: a stop time under 50 ms away is posted at once, so EC_COMPLETE then comes "
      "before the stop time (negative lateness)");
  return result;
}

}  // namespace tacemo::bench
