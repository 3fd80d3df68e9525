// Figure 6: many renderers in one process, each fed by its own upstream
// thread, on one system clock each (as separate graphs have) or all on one
// shared clock: pacing p99 and processor time per sample, against as many
// floor loops on the same clock arrangement.
#include <windows.h>

#include <evcode.h>
#include <objbase.h>
#include <uuids.h>

#include <memory>
#include <vector>

#include "figures.h"
#include "floor_loops.h"
#include "renderer_rig.h"
#include "sample_feeder.h"
#include "support/precise_clock.h"

namespace tacemo::bench {
namespace {

constexpr REFERENCE_TIME kTail = 100 * kUnitsPerMs;  // after the measured window
constexpr REFERENCE_TIME kLateness10Ms = 10 * kUnitsPerMs;

// One stream: a renderer with its upstream, and the floor loop that stands in
// for it, on the same clock.
struct Lane {
  tools::RendererRig rig;
  Microsoft::WRL::ComPtr<IMemAllocator> floorAllocator;
  std::unique_ptr<AdviseWaitSink> floorSink;
  std::unique_ptr<tools::SampleFeeder> feeder;
  REFERENCE_TIME streamStart = 0;
};

struct PassResult {
  std::vector<double> latenessMs;
  double cpuPerSampleUs = 0;
  size_t lateSamples = 0;  // more than a whole sample late
  size_t stuck = 0;        // streams whose thread had to be released
  size_t unstarted = 0;    // renderers whose pause did not complete
};

struct Arrangement {
  bool shared;
  const char* name;
};

class ScaleRun {
 public:
  ScaleRun(BenchContext& benchContext, int laneCount, bool sharedClock)
      : context(benchContext), count(laneCount), shared(sharedClock) {}

  HRESULT Create() {
    Microsoft::WRL::ComPtr<IReferenceClock> common;
    if (shared) {
      RETURN_IF_FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IReferenceClock,
                                        reinterpret_cast<void**>(common.GetAddressOf())));
    }
    tools::RigOptions options;
    options.clock = shared ? tools::RigClock::kShared : tools::RigClock::kOwnSystemClock;
    options.sharedClock = common.Get();
    for (int i = 0; i < count; ++i) {
      auto lane = std::make_unique<Lane>();
      RETURN_IF_FAILED(lane->rig.Create(context.module, options));
      ALLOCATOR_PROPERTIES properties = {};
      lane->rig.Allocator()->GetProperties(&properties);
      RETURN_IF_FAILED(
          MakeAllocator(properties.cBuffers, properties.cbBuffer, &lane->floorAllocator));
      lane->floorSink = std::make_unique<AdviseWaitSink>(lane->rig.Clock());
      lanes.push_back(std::move(lane));
    }
    return S_OK;
  }

  HRESULT Pass(bool floor, PassResult* out) {
    const double windowSeconds = context.config.scaleSeconds;
    // Starting hundreds of streams takes a while: leave time for every Run.
    const REFERENCE_TIME lead = (100 + count / 2) * kUnitsPerMs;
    const REFERENCE_TIME window = static_cast<REFERENCE_TIME>(windowSeconds * 1e7);
    const REFERENCE_TIME warmUp = static_cast<REFERENCE_TIME>(context.config.scaleWarmUp * 1e7);
    tools::FeedPlan plan;
    plan.sampleCount = static_cast<LONG>((lead + warmUp + window + kTail) / kSampleLength);
    tools::ClockTimeline timeline;
    RETURN_IF_FAILED(timeline.Calibrate(lanes[0]->rig.Clock()));

    for (auto& lane : lanes) {
      if (floor) {
        lane->feeder = std::make_unique<tools::SampleFeeder>(lane->floorAllocator.Get(),
                                                             lane->floorSink.get());
        lane->floorSink->Rearm();
      } else {
        RETURN_IF_FAILED(lane->rig.Pause());
        lane->feeder =
            std::make_unique<tools::SampleFeeder>(lane->rig.Allocator(), lane->rig.Upstream());
        RETURN_IF_FAILED(lane->feeder->Start(plan));
      }
    }
    if (!floor) {
      for (auto& lane : lanes) {
        if (lane->rig.WaitForState(5000) != S_OK) ++out->unstarted;
      }
    }
    // Streams of independent graphs start at unrelated times: spread the
    // starts over one sample's length so that the wakes do not all coincide.
    // The base is a reading of the clock, as in figure 1, so that where the
    // due times fall between the clock's 1 ms steps is the same in both
    // passes.
    REFERENCE_TIME base = 0;
    RETURN_IF_FAILED(lanes[0]->rig.Clock()->GetTime(&base));
    base += lead;
    for (int i = 0; i < count; ++i) {
      Lane& lane = *lanes[i];
      lane.streamStart = base + i * kSampleLength / count;
      if (floor) {
        lane.floorSink->SetStreamStart(lane.streamStart);
        RETURN_IF_FAILED(lane.feeder->Start(plan));
      } else {
        RETURN_IF_FAILED(lane.rig.Run(lane.streamStart));
      }
    }

    const auto sleepUntil = [&](REFERENCE_TIME clockTime) {
      const REFERENCE_TIME ahead = clockTime - timeline.Now();
      if (ahead > 0) Sleep(static_cast<DWORD>(ahead / kUnitsPerMs));
    };
    // With many streams the coarse reading is precise enough, and the fine one
    // (a file per thread) would load the wineserver that every stream's waits
    // go through; with a few, 10 ms ticks would be too coarse. The main thread
    // only sleeps in the window.
    const bool fine = count <= 4;
    const auto cpuNow = [&] {
      return fine ? context.cpu.NowWithoutMainThread() : tools::ProcessCpuMeter::CoarseNow();
    };
    sleepUntil(base + warmUp);
    const LONGLONG cpuBefore = cpuNow();
    const LONGLONG windowStart = support::PreciseNow();
    sleepUntil(base + warmUp + window);
    const LONGLONG windowEnd = support::PreciseNow();
    const LONGLONG cpuUsed = cpuNow() - cpuBefore;

    const LONGLONG joinBy = support::PreciseNow() + (kTail + 3000 * kUnitsPerMs);
    for (auto& lane : lanes) {
      const LONGLONG left = joinBy - support::PreciseNow();
      if (!lane->feeder->Join(left > 0 ? static_cast<DWORD>(left / kUnitsPerMs) : 0)) {
        ++out->stuck;
        if (floor) {
          lane->floorSink->Release();
        } else {
          lane->rig.Stop();
        }
        lane->feeder->Join(INFINITE);
      }
    }
    size_t inWindow = 0;
    for (auto& lane : lanes) {
      if (!floor) lane->rig.Stop();
      for (const tools::Delivery& delivery : lane->feeder->Deliveries()) {
        if (FAILED(delivery.bufferResult)) continue;
        if (delivery.returnAt >= windowStart && delivery.returnAt < windowEnd) ++inWindow;
        // Pacing in the steady state: samples due within the window.
        const REFERENCE_TIME due = lane->streamStart + delivery.start;
        if (due < base + warmUp || due >= base + warmUp + window) continue;
        const REFERENCE_TIME lateness = timeline.ClockAt(delivery.returnAt) - due;
        out->latenessMs.push_back(ToMs(lateness));
        if (lateness > kLateness10Ms) ++out->lateSamples;
      }
      lane->feeder.reset();
    }
    out->cpuPerSampleUs = inWindow ? ToMs(cpuUsed) * 1000 / static_cast<double>(inWindow) : 0;
    return S_OK;
  }

 private:
  BenchContext& context;
  const int count;
  const bool shared;
  std::vector<std::unique_ptr<Lane>> lanes;
};

}  // namespace

HRESULT RunScale(BenchContext& context) {
  const BenchConfig& config = context.config;
  const Arrangement arrangements[] = {{false, "own clocks"}, {true, "one shared clock"}};
  for (const Arrangement& arrangement : arrangements) {
    for (int count : config.scaleCounts) {
      // Beyond what the platform manages, one round to see where it gives out.
      const bool beyond = count > 64;
      const int rounds = beyond       ? 1
                         : count < 64 ? std::max(1, config.scaleRounds - 1)
                                      : config.scaleRounds;
      const std::string name = "scale " + std::to_string(count) + ", " + arrangement.name;
      Goal goal;
      if (count == 64) goal = {GoalKind::kAtMostTimes, 1.25, 0};
      Row& p99 = context.report.Add(6, name, "pacing p99", "ms", goal);
      Row& cpu = context.report.Add(6, name, "CPU per sample", "us");
      Row* late = beyond ? &context.report.Add(6, name, "late > 10 ms", "%") : nullptr;
      ScaleRun run(context, count, arrangement.shared);
      Progress("scale: %d renderers, %s", count, arrangement.name);
      HRESULT result = run.Create();
      if (FAILED(result)) {
        context.report.Note(name + ": could not create every renderer, " + HresultText(result));
        if (beyond) continue;
        return result;
      }
      for (int round = 0; round < rounds; ++round) {
        PassResult renderer;
        PassResult floor;
        for (int side = 0; side < 2 && SUCCEEDED(result); ++side) {
          const bool floorSide = (side == 0) != (round % 2 == 0);
          result = run.Pass(floorSide, floorSide ? &floor : &renderer);
        }
        if (FAILED(result)) {
          context.report.Note(name + ": a pass failed, " + HresultText(result));
          break;
        }
        p99.measured.push_back(Quantile(renderer.latenessMs, 0.99));
        p99.floor.push_back(Quantile(floor.latenessMs, 0.99));
        cpu.measured.push_back(renderer.cpuPerSampleUs);
        cpu.floor.push_back(floor.cpuPerSampleUs);
        if (late) {
          const auto percent = [](const PassResult& pass) {
            return pass.latenessMs.empty() ? 0.0
                                           : 100.0 * static_cast<double>(pass.lateSamples) /
                                                 static_cast<double>(pass.latenessMs.size());
          };
          late->measured.push_back(percent(renderer));
          late->floor.push_back(percent(floor));
        }
        if (renderer.stuck || floor.stuck || renderer.unstarted) {
          context.report.Note(
              name + ": streams released by force: " + std::to_string(renderer.stuck) +
              " (renderer), " + std::to_string(floor.stuck) +
              " (floor); pauses not completed: " + std::to_string(renderer.unstarted));
        }
      }
    }
  }
  return S_OK;
}

}  // namespace tacemo::bench
