// Figure 3: how long IBaseFilter::Stop and IPin::BeginFlush take to return
// while the upstream thread waits in Receive for a far-future sample, against
// releasing a thread blocked on an event, seeing it leave, and one 1 ms sleep.
#include <windows.h>

#include <vector>

#include "figures.h"
#include "floor_loops.h"
#include "renderer_rig.h"
#include "sample_feeder.h"
#include "support/precise_clock.h"

namespace tacemo::bench {
namespace {

constexpr REFERENCE_TIME kFarFuture = 3600LL * 1000 * kUnitsPerMs;  // an hour into the stream
// From admission to the wait the thread only runs a few microseconds of code;
// the settle covers its being preempted on a busy machine.
constexpr DWORD kSettleMs = 2;

// Starts one far-future sample, its start distinct per try, and waits until
// the renderer has admitted it, which its position (the start of the last
// admitted sample) shows; the thread then goes straight into its wait.
HRESULT HoldUpstream(tools::SampleFeeder* feeder, IMediaSeeking* position, int attempt) {
  tools::FeedPlan plan;
  plan.sampleCount = 1;
  plan.firstStart = kFarFuture + attempt * kSampleLength;
  RETURN_IF_FAILED(feeder->Start(plan));
  LONGLONG admitted = 0;
  for (int i = 0; i < 2000; ++i) {
    if (SUCCEEDED(position->GetCurrentPosition(&admitted)) && admitted == plan.firstStart) {
      Sleep(kSettleMs);
      return S_OK;
    }
    Sleep(i < 100 ? 0 : 1);
  }
  return VFW_E_TIME_EXPIRED;
}

HRESULT StopTries(tools::RendererRig& rig, IMediaSeeking* position, int tries,
                  std::vector<double>* ms, int* stuck) {
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  for (int i = 0; i < tries; ++i) {
    RETURN_IF_FAILED(rig.Pause());
    RETURN_IF_FAILED(rig.RunSoon(0, nullptr));
    RETURN_IF_FAILED(HoldUpstream(&feeder, position, i));
    const LONGLONG start = support::PreciseNow();
    rig.Stop();
    ms->push_back(ToMs(support::PreciseNow() - start));
    if (!feeder.Join(5000)) {
      ++*stuck;
      feeder.Join(INFINITE);
    }
  }
  return S_OK;
}

HRESULT FlushTries(tools::RendererRig& rig, IMediaSeeking* position, int tries,
                   std::vector<double>* ms, int* stuck) {
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  RETURN_IF_FAILED(rig.Pause());
  RETURN_IF_FAILED(rig.RunSoon(0, nullptr));
  HRESULT result = S_OK;
  for (int i = 0; i < tries && SUCCEEDED(result); ++i) {
    result = HoldUpstream(&feeder, position, i);
    if (FAILED(result)) break;
    const LONGLONG start = support::PreciseNow();
    rig.InputPin()->BeginFlush();
    ms->push_back(ToMs(support::PreciseNow() - start));
    rig.InputPin()->EndFlush();
    if (!feeder.Join(5000)) {
      ++*stuck;
      rig.Stop();
      feeder.Join(INFINITE);
      result = E_FAIL;
    }
  }
  rig.Stop();
  feeder.Join(INFINITE);
  return result;
}

void FloorTries(BlockedThread* thread, int tries, std::vector<double>* ms) {
  for (int i = 0; i < tries; ++i) {
    thread->Park();
    Sleep(kSettleMs);  // as the renderer's thread is given
    ms->push_back(ToMs(thread->ReleaseAndTime()));
  }
}

}  // namespace

HRESULT RunRelease(BenchContext& context) {
  const BenchConfig& config = context.config;
  tools::RendererRig rig;
  HRESULT result = rig.Create(context.module);
  if (FAILED(result)) {
    context.report.Note("release: no renderer rig, " + HresultText(result));
    return result;
  }
  const Goal plusHalf = {GoalKind::kAtMostPlus, 1, 0.5};
  Row& stop50 = context.report.Add(3, "Stop latency", "p50", "ms");
  Row& stop99 = context.report.Add(3, "Stop latency", "p99", "ms", plusHalf);
  Row& stopMax = context.report.Add(3, "Stop latency", "max", "ms");
  Row& flush50 = context.report.Add(3, "BeginFlush latency", "p50", "ms");
  Row& flush99 = context.report.Add(3, "BeginFlush latency", "p99", "ms", plusHalf);
  Row& flushMax = context.report.Add(3, "BeginFlush latency", "max", "ms");
  // The position pass-through tells when a sample has been admitted.
  Microsoft::WRL::ComPtr<IMediaSeeking> position;
  result = rig.Filter()->QueryInterface(IID_IMediaSeeking,
                                        reinterpret_cast<void**>(position.GetAddressOf()));
  if (FAILED(result)) {
    context.report.Note("release: the renderer answers no IMediaSeeking, " + HresultText(result));
    return result;
  }
  for (Row* row : {&stop50, &stop99, &stopMax, &flush50, &flush99, &flushMax}) {
    row->compareByDifference = true;
  }
  BlockedThread blocked;
  int stuck = 0;
  for (int round = 0; round < config.rounds; ++round) {
    Progress("release: round %d of %d", round + 1, config.rounds);
    std::vector<double> stops;
    std::vector<double> flushes;
    std::vector<double> floor;
    result = StopTries(rig, position.Get(), config.releaseTries, &stops, &stuck);
    if (SUCCEEDED(result)) {
      result = FlushTries(rig, position.Get(), config.releaseTries, &flushes, &stuck);
    }
    if (FAILED(result)) {
      context.report.Note("release: a round failed, " + HresultText(result));
      return result;
    }
    FloorTries(&blocked, config.releaseTries, &floor);
    stop50.measured.push_back(Quantile(stops, 0.5));
    stop99.measured.push_back(Quantile(stops, 0.99));
    stopMax.measured.push_back(Largest(stops));
    flush50.measured.push_back(Quantile(flushes, 0.5));
    flush99.measured.push_back(Quantile(flushes, 0.99));
    flushMax.measured.push_back(Largest(flushes));
    for (Row* row : {&stop50, &flush50}) row->floor.push_back(Quantile(floor, 0.5));
    for (Row* row : {&stop99, &flush99}) row->floor.push_back(Quantile(floor, 0.99));
    for (Row* row : {&stopMax, &flushMax}) row->floor.push_back(Largest(floor));
  }
  if (stuck) {
    context.report.Note("release: the upstream thread had not left Receive 5 s after the call, " +
                        std::to_string(stuck) + " times");
  }
  return S_OK;
}

}  // namespace tacemo::bench
