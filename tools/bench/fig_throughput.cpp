// Figure 2: samples per second through the renderer with no reference clock,
// against the upstream's own work plus the event calls of one hand-over, and
// against the upstream's work alone.
#include <windows.h>

#include <vector>

#include "figures.h"
#include "floor_loops.h"
#include "renderer_rig.h"
#include "sample_feeder.h"

namespace tacemo::bench {
namespace {

// Samples per second between the first and the last return: the first sample
// waited in the pause for the run.
double Rate(const std::vector<tools::Delivery>& deliveries) {
  // The rate counts intervals, not samples: 101 returns spread over 10,000,000 units of 100 ns
  // (one second) give 100 samples/s.
  size_t count = 0;
  LONGLONG first = 0;
  LONGLONG last = 0;
  for (const tools::Delivery& delivery : deliveries) {
    if (FAILED(delivery.bufferResult)) continue;
    if (count == 0) first = delivery.returnAt;
    last = delivery.returnAt;
    ++count;
  }
  // A single return has no interval and an empty span cannot be divided by, so both give 0.
  if (count < 2 || last <= first) return 0;
  return static_cast<double>(count - 1) * 1e7 / static_cast<double>(last - first);
}

// The feeder has to start between Pause and Run: the pause completes only once a first sample has
// arrived, which WaitForState confirms. The rig ends up stopped after a measurement and after a
// timeout alike, so that the next round can pause it anew.
HRESULT RendererRound(tools::RendererRig& rig, double seconds, double* rate) {
  RETURN_IF_FAILED(rig.Pause());
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  tools::FeedPlan plan;  // until stopped
  RETURN_IF_FAILED(feeder.Start(plan));
  if (rig.WaitForState(5000) != S_OK) {
    // Stop comes before Join because the thread may be blocked inside the paused renderer, and the
    // unlimited Join would then never return.
    rig.Stop();
    feeder.Join(INFINITE);
    return VFW_E_TIME_EXPIRED;
  }
  RETURN_IF_FAILED(rig.Run(0));
  // Oversleeping does not distort the result, as Rate divides by the time between returns and not
  // by seconds.
  Sleep(static_cast<DWORD>(seconds * 1000));
  feeder.RequestStop();
  // Joined while the renderer still runs, so that Stop does not cut a delivery short.
  feeder.Join(INFINITE);
  rig.Stop();
  *rate = Rate(feeder.Deliveries());
  return S_OK;
}

HRESULT FloorRound(IMemAllocator* allocator, tools::SampleSink* sink, double seconds,
                   double* rate) {
  tools::SampleFeeder feeder(allocator, sink);
  tools::FeedPlan plan;
  RETURN_IF_FAILED(feeder.Start(plan));
  Sleep(static_cast<DWORD>(seconds * 1000));
  feeder.RequestStop();
  feeder.Join(INFINITE);
  *rate = Rate(feeder.Deliveries());
  return S_OK;
}

}  // namespace

HRESULT RunThroughput(BenchContext& context) {
  const BenchConfig& config = context.config;
  tools::RigOptions options;
  options.clock = tools::RigClock::kNone;
  tools::RendererRig rig;
  HRESULT result = rig.Create(context.module, options);
  if (FAILED(result)) {
    context.report.Note("throughput: no renderer rig, " + HresultText(result));
    return result;
  }
  // The floor's allocator copies the rig's buffer count and size, so that both sides cycle through
  // the same memory load.
  ALLOCATOR_PROPERTIES properties = {};
  rig.Allocator()->GetProperties(&properties);
  Microsoft::WRL::ComPtr<IMemAllocator> floorAllocator;
  RETURN_IF_FAILED(MakeAllocator(properties.cBuffers, properties.cbBuffer, &floorAllocator));

  Row& handOver = context.report.Add(2, "unpaced throughput", "vs work+hand-over", "samples/s",
                                     {GoalKind::kAtLeastTimes, 0.8, 0});
  // Unpaced, the renderer should cost next to nothing beside the upstream.
  Row& workOnly = context.report.Add(2, "unpaced throughput", "vs upstream work", "samples/s",
                                     {GoalKind::kAtLeastTimes, 0.9, 0});
  HandOverSink handOverSink;
  NothingSink nothingSink;
  for (int round = 0; round < config.rounds; ++round) {
    Progress("throughput: round %d of %d", round + 1, config.rounds);
    double renderer = 0;
    double floorHandOver = 0;
    double floorWork = 0;
    // Round 0 runs renderer, hand-over, work; round 1 hand-over, work, renderer; round 2 work,
    // renderer, hand-over; round 3 is as round 0.
    for (int step = 0; step < 3; ++step) {
      // Rotate the order from round to round.
      switch ((step + round) % 3) {
        case 0:
          result = RendererRound(rig, config.throughputSeconds, &renderer);
          break;
        case 1:
          result = FloorRound(floorAllocator.Get(), &handOverSink, config.throughputSeconds,
                              &floorHandOver);
          break;
        default:
          result =
              FloorRound(floorAllocator.Get(), &nothingSink, config.throughputSeconds, &floorWork);
          break;
      }
      if (FAILED(result)) {
        context.report.Note("throughput: a round failed, " + HresultText(result));
        return result;
      }
    }
    // Rows grow only after all three steps have succeeded, which keeps measured and floor paired
    // by round. Both rows take the same renderer rate.
    handOver.measured.push_back(renderer);
    handOver.floor.push_back(floorHandOver);
    workOnly.measured.push_back(renderer);
    workOnly.floor.push_back(floorWork);
  }
  return S_OK;
}

}  // namespace tacemo::bench
