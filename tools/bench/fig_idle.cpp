// Figure 5: processor time the process uses while the renderer waits, paused
// with a sample held and running with the upstream thread waiting for a
// far-future sample, against a thread blocked on an event.
#include <windows.h>

#include <vector>

#include "figures.h"
#include "renderer_rig.h"
#include "sample_feeder.h"
#include "support/precise_clock.h"

namespace tacemo::bench {
namespace {

constexpr REFERENCE_TIME kFarFuture = 3600LL * 1000 * kUnitsPerMs;
// Lets the start-up of a window (thread creation, first waits) pass first.
constexpr DWORD kSettleMs = 100;

// Milliseconds of processor time per second over a window of `seconds`. The
// main thread only sleeps meanwhile, and reading the fine meter (a file per
// thread) costs more than an idle renderer: it is left out.
double MeasureWindow(const tools::ProcessCpuMeter& cpu, double seconds) {
  Sleep(kSettleMs);
  const LONGLONG before = cpu.NowWithoutMainThread();
  const LONGLONG start = support::PreciseNow();
  Sleep(static_cast<DWORD>(seconds * 1000));
  const LONGLONG elapsed = support::PreciseNow() - start;
  const LONGLONG used = cpu.NowWithoutMainThread() - before;
  return ToMs(used > 0 ? used : 0) / (static_cast<double>(elapsed) / 1e7);
}

HRESULT PausedWindow(tools::RendererRig& rig, const BenchContext& context, double* cost) {
  RETURN_IF_FAILED(rig.Pause());
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  tools::FeedPlan plan;
  plan.sampleCount = 1;
  RETURN_IF_FAILED(feeder.Start(plan));
  const HRESULT state = rig.WaitForState(5000);
  if (state == S_OK) *cost = MeasureWindow(context.cpu, context.config.idleSeconds);
  rig.Stop();
  feeder.Join(INFINITE);
  return state == S_OK ? S_OK : VFW_E_TIME_EXPIRED;
}

HRESULT RunningWindow(tools::RendererRig& rig, const BenchContext& context, double* cost) {
  RETURN_IF_FAILED(rig.Pause());
  RETURN_IF_FAILED(rig.RunSoon(0, nullptr));
  tools::SampleFeeder feeder(rig.Allocator(), rig.Upstream());
  tools::FeedPlan plan;
  plan.sampleCount = 1;
  plan.firstStart = kFarFuture;
  RETURN_IF_FAILED(feeder.Start(plan));
  *cost = MeasureWindow(context.cpu, context.config.idleSeconds);
  const bool waited = feeder.InDeliver() != 0;
  rig.Stop();
  feeder.Join(INFINITE);
  return waited ? S_OK : E_UNEXPECTED;
}

DWORD WINAPI BlockOnEvent(void* event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

HRESULT FloorWindow(const BenchContext& context, double* cost) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return LastErrorResult();
  const HANDLE thread = CreateThread(nullptr, 64 * 1024, BlockOnEvent, event,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    CloseHandle(event);
    return LastErrorResult();
  }
  *cost = MeasureWindow(context.cpu, context.config.idleSeconds);
  SetEvent(event);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(event);
  return S_OK;
}

}  // namespace

HRESULT RunIdle(BenchContext& context) {
  const BenchConfig& config = context.config;
  tools::RendererRig rig;
  HRESULT result = rig.Create(context.module);
  if (FAILED(result)) {
    context.report.Note("idle: no renderer rig, " + HresultText(result));
    return result;
  }
  const Goal atMostOne = {GoalKind::kAtMost, 1, 1.0};
  Row& paused = context.report.Add(5, "idle CPU", "paused, sample held", "ms/s", atMostOne);
  Row& running = context.report.Add(5, "idle CPU", "running, far sample", "ms/s", atMostOne);
  for (int round = 0; round < config.idleRounds; ++round) {
    Progress("idle: round %d of %d", round + 1, config.idleRounds);
    double pausedCost = 0;
    double runningCost = 0;
    double floorCost = 0;
    result = PausedWindow(rig, context, &pausedCost);
    if (SUCCEEDED(result)) result = RunningWindow(rig, context, &runningCost);
    if (SUCCEEDED(result)) result = FloorWindow(context, &floorCost);
    if (FAILED(result)) {
      context.report.Note("idle: a window failed, " + HresultText(result));
      return result;
    }
    paused.measured.push_back(pausedCost);
    running.measured.push_back(runningCost);
    paused.floor.push_back(floorCost);
    running.floor.push_back(floorCost);
  }
  return S_OK;
}

}  // namespace tacemo::bench
