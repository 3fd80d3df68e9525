// Figure 1: how late the renderer releases each sample of a clocked stream,
// against the same loop asking the same clock for the same times without it.
#include <windows.h>

#include <vector>

#include "figures.h"
#include "floor_loops.h"
#include "renderer_rig.h"
#include "sample_feeder.h"

namespace tacemo::bench {
namespace {

// Times how far behind its due time each delivery comes back, in rounds that run both sides on the
// rig's one clock. RendererRound sends the samples through the rig, FloorRound through an
// AdviseWaitSink; each calibrates a timeline, waits for its feeder to finish and hands the
// deliveries to AddLatenesses. RunPacing keeps the rig and the floor allocator across rounds and
// turns each round's latenesses into one measured and one floor value per row.
constexpr REFERENCE_TIME kRunLead = 20 * kUnitsPerMs;

struct Lateness {
  std::vector<double> ms;
  size_t abandoned = 0;  // samples not released at their time
};

void AddLatenesses(const std::vector<tools::Delivery>& deliveries,
                   const tools::ClockTimeline& timeline, REFERENCE_TIME streamStart,
                   Lateness* out) {
  for (const tools::Delivery& delivery : deliveries) {
    // Deliveries without a buffer are left out, so ms can hold fewer entries than the plan had
    // samples.
    if (FAILED(delivery.bufferResult)) continue;
    // Positive means late. With a stream start of 1,000,000 and a sample start of 300,000, a
    // return at clock time 1,305,000 is 5,000 units late, or 0.5 ms.
    out->ms.push_back(ToMs(timeline.ClockAt(delivery.returnAt) - (streamStart + delivery.start)));
  }
}

HRESULT RendererRound(tools::RendererRig& rig, LONG samples, Lateness* out) {
  tools::ClockTimeline timeline;
  RETURN_IF_FAILED(timeline.Calibrate(rig.Clock()));
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  tools::FeedPlan plan;
  plan.sampleCount = samples;
  RETURN_IF_FAILED(PrerollFeed(rig, feeder, plan));
  REFERENCE_TIME streamStart = 0;
  RETURN_IF_FAILED(rig.RunSoon(kRunLead, &streamStart));
  const DWORD expectedMs = static_cast<DWORD>(samples * ToMs(kSampleLength));
  if (!feeder.Join(expectedMs + 5000)) {
    // Counted before Stop, which lets the waiting thread go and so could let more deliveries
    // return.
    out->abandoned += samples - feeder.Delivered();
  }
  rig.Stop();
  // The feeder's thread has to be finished before its deliveries are read.
  feeder.Join(INFINITE);
  AddLatenesses(feeder.Deliveries(), timeline, streamStart, out);
  return S_OK;
}

HRESULT FloorRound(IReferenceClock* clock, IMemAllocator* allocator, LONG samples, Lateness* out) {
  tools::ClockTimeline timeline;
  RETURN_IF_FAILED(timeline.Calibrate(clock));
  // Declared before the feeder, which is given its address, so that it is destroyed after it.
  AdviseWaitSink sink(clock);
  REFERENCE_TIME streamStart = 0;
  RETURN_IF_FAILED(clock->GetTime(&streamStart));
  // The start lies 20 ms ahead, which gives the feeder's thread time to reach its first wait
  // before that sample is due.
  streamStart += kRunLead;
  sink.SetStreamStart(streamStart);
  tools::SampleFeeder feeder(allocator, &sink);
  tools::FeedPlan plan;
  plan.sampleCount = samples;
  RETURN_IF_FAILED(feeder.Start(plan));
  const DWORD expectedMs = static_cast<DWORD>(samples * ToMs(kSampleLength));
  // After a timeout, Release ends the sink's waits so that the unbounded Join below can return.
  if (!feeder.Join(expectedMs + 5000)) sink.Release();
  feeder.Join(INFINITE);
  out->abandoned += sink.Abandoned();
  AddLatenesses(feeder.Deliveries(), timeline, streamStart, out);
  return S_OK;
}

}  // namespace

HRESULT RunPacing(BenchContext& context) {
  const BenchConfig& config = context.config;
  tools::RendererRig rig;
  HRESULT result = rig.Create(context.module);
  if (FAILED(result)) {
    context.report.Note("pacing: no renderer rig, " + HresultText(result));
    return result;
  }
  Microsoft::WRL::ComPtr<IMemAllocator> floorAllocator;
  ALLOCATOR_PROPERTIES properties = {};
  rig.Allocator()->GetProperties(&properties);
  // The same buffer count and size as the renderer's, so that the two sides differ in the wait and
  // not in their buffers.
  RETURN_IF_FAILED(MakeAllocator(properties.cBuffers, properties.cbBuffer, &floorAllocator));

  const Goal within = {GoalKind::kAtMostTimes, 1.1, 0.2};
  // These references are used until the last round, so Add must leave earlier rows in place when
  // it adds more.
  Row& p50 = context.report.Add(1, "pacing lateness", "p50", "ms", within);
  Row& p99 = context.report.Add(1, "pacing lateness", "p99", "ms", within);
  Row& p999 = context.report.Add(1, "pacing lateness", "p99.9", "ms");
  Row& max = context.report.Add(1, "pacing lateness", "max", "ms");
  const LONG samples = static_cast<LONG>(config.pacingSeconds * 100);
  size_t abandoned = 0;
  size_t floorAbandoned = 0;
  for (int round = 0; round < config.rounds; ++round) {
    Progress("pacing: round %d of %d", round + 1, config.rounds);
    Lateness renderer;
    Lateness floor;
    // Alternate which side goes first, so that neither always follows the other.
    for (int side = 0; side < 2; ++side) {
      // Round 0 runs the renderer first, round 1 the floor loop, round 2 the renderer again.
      if ((side == 0) == (round % 2 == 0)) {
        result = RendererRound(rig, samples, &renderer);
      } else {
        result = FloorRound(rig.Clock(), floorAllocator.Get(), samples, &floor);
      }
      if (FAILED(result)) {
        context.report.Note("pacing: a round failed, " + HresultText(result));
        return result;
      }
    }
    abandoned += renderer.abandoned;
    floorAbandoned += floor.abandoned;
    p50.measured.push_back(Quantile(renderer.ms, 0.5));
    p99.measured.push_back(Quantile(renderer.ms, 0.99));
    p999.measured.push_back(Quantile(renderer.ms, 0.999));
    max.measured.push_back(Largest(renderer.ms));
    p50.floor.push_back(Quantile(floor.ms, 0.5));
    p99.floor.push_back(Quantile(floor.ms, 0.99));
    p999.floor.push_back(Quantile(floor.ms, 0.999));
    max.floor.push_back(Largest(floor.ms));
  }
  if (abandoned || floorAbandoned) {
    context.report.Note(
        "pacing: samples never released at their time: " + std::to_string(abandoned) +
        " (renderer), " + std::to_string(floorAbandoned) + " (floor)");
  }
  return S_OK;
}

}  // namespace tacemo::bench
