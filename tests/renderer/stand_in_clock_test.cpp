// The stand-in's own reference clock in the platform's graph: the graph takes
// it as it takes the platform renderers' clocks, the filter paces itself on
// it, it works on after the filter is gone, the filter plays on when the graph
// gives it another clock, and a rate offset set on it brings EC_COMPLETE
// sooner.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <strmif.h>

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/aggregation_doubles.h"
#include "doubles/counter_clock_access.h"
#include "doubles/poisoned_clock.h"
#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "doubles/wave_graph.h"
#include "module/class_factory.h"
#include "object/com_uuids.h"
#include "platform/counter_clock.h"
#include "platform/sync_event.h"
#include "support/wav_file.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

using support::ScopedTempFile;
using support::WritePcmWav;

// The stand-in from the shipped class table, aggregated by outer when given
// one (then *out is its inner unknown).
HRESULT CreateStandIn(IUnknown* outer, REFIID iid, void** out) {
  ComPtr<IClassFactory> factory;
  const HRESULT got = GetClassObjectFromTable(ModuleClassTable, CLSID_VelostraTacemoStandIn,
                                              IID_IClassFactory, &factory);
  if (FAILED(got)) return got;
  return factory->CreateInstance(outer, iid, out);
}

ComPtr<IBaseFilter> CreateStandIn() {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(
      CreateStandIn(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())),
      S_OK);
  return filter;
}

// The stand-in's clock faces are this module's CounterClock, so the downcast
// holds for what its QueryInterface hands out.
CounterClock* CounterClockOf(IReferenceClock* clock) { return static_cast<CounterClock*>(clock); }

ComPtr<IUnknown> IdentityOf(IUnknown* object) {
  ComPtr<IUnknown> identity;
  EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
  return identity;
}

// This ComPtr has no operator==: pointers are compared through Get().
bool SameObject(IUnknown* a, IUnknown* b) { return IdentityOf(a).Get() == IdentityOf(b).Get(); }

TACEMO_RENDERER_STATS StatsOf(IBaseFilter* filter) {
  TACEMO_RENDERER_STATS stats = {};
  stats.size = sizeof(stats);
  ComPtr<ITacemoRendererStats> face;
  EXPECT_EQ(filter->QueryInterface(IID_PPV_ARGS(&face)), S_OK);
  if (face) {
    EXPECT_EQ(face->GetStats(&stats), S_OK);
  }
  return stats;
}

// Waits until the filter has rendered count samples; false after timeoutMs.
bool WaitRendered(IBaseFilter* filter, ULONGLONG count, DWORD timeoutMs) {
  const double giveUp = NowMs() + timeoutMs;
  while (StatsOf(filter).samplesRendered < count) {
    if (NowMs() > giveUp) return false;
    Sleep(5);
  }
  return true;
}

// Sets up COM and a temporary WAV path, and checks at the end that every object of the
// module, the clocks the stand-ins made included, has gone with the test's
// references: each clock counts in LiveObjectCount until its advise thread
// has ended, which it does by itself after the clock's last Release.
class StandInClockTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore = LiveObjectCount; }
  void TearDown() override {
    size_t running = 0;
    for (HANDLE thread : clockThreads) {
      if (WaitForSingleObject(thread, 20000) != WAIT_OBJECT_0) ++running;
      CloseHandle(thread);
    }
    EXPECT_EQ(running, 0u) << "advise threads of released clocks";
    EXPECT_EQ(LiveObjectCount, liveBefore) << "a clock or a filter lives on";
  }

  // Notes the clock's advise thread, which TearDown waits for.
  void Track(IReferenceClock* clock) {
    const HANDLE thread = CounterClockTestAccess::OpenAdviseThread(CounterClockOf(clock));
    ASSERT_NE(thread, nullptr);
    clockThreads.push_back(thread);
  }

  ScopedCoInit com{COINIT_MULTITHREADED};
  ScopedTempFile wav{L"stand-in-clock.wav"};
  LONG liveBefore = 0;
  std::vector<HANDLE> clockThreads;
};

TEST_F(StandInClockTest, TheGraphRunsOnTheStandInsOwnClock) {
  constexpr DWORD kMediaMs = 1500;
  ASSERT_EQ(WritePcmWav(wav.Path(), 48000, 2, 16, kMediaMs), S_OK);
  ComPtr<IBaseFilter> filter = CreateStandIn();
  ASSERT_TRUE(filter);
  ComPtr<IReferenceClock> own;
  ASSERT_EQ(filter.As(&own), S_OK);
  Track(own.Get());
  ComPtr<IReferenceClock> again;
  ASSERT_EQ(filter.As(&again), S_OK);
  EXPECT_EQ(again.Get(), own.Get()) << "one clock per filter";
  again.Reset();
  // An object of its own: the rig's face is the clock's, and nothing of the
  // clock leads back to the filter.
  EXPECT_FALSE(SameObject(own.Get(), filter.Get()));
  ComPtr<ITacemoClockControl> bends, filterBends;
  EXPECT_EQ(own.As(&bends), S_OK);
  EXPECT_EQ(filter.As(&filterBends), E_NOINTERFACE);
  ComPtr<IBaseFilter> back;
  EXPECT_EQ(own.As(&back), E_NOINTERFACE);

  WaveGraph graph;
  ASSERT_EQ(graph.Build(wav.Path(), filter.Get()), S_OK);
  const double runAt = NowMs();
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  ComPtr<IReferenceClock> graphClock, filterClock;
  ASSERT_EQ(graph.graphFilter->GetSyncSource(&graphClock), S_OK);
  ASSERT_TRUE(graphClock);
  EXPECT_TRUE(SameObject(graphClock.Get(), own.Get())) << "the graph took another clock";
  ASSERT_EQ(filter->GetSyncSource(&filterClock), S_OK);
  EXPECT_EQ(filterClock.Get(), own.Get()) << "the filter is not paced by its own clock";
  LONG code = 0;
  EXPECT_EQ(graph.events->WaitForCompletion(30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Paced, not run through as fast as the source delivers (a bound that only
  // a slow machine could make weaker, never fail).
  EXPECT_GE(NowMs() - runAt, kMediaMs - 100);
  const TACEMO_RENDERER_STATS stats = StatsOf(filter.Get());
  EXPECT_GT(stats.samplesRendered, 0u);
  EXPECT_EQ(stats.samplesUnscheduled, 0u) << "the clock refused advises";
  EXPECT_EQ(graph.control->Stop(), S_OK);
}

// Who holds the clock once the filter that made it is gone.
enum class Keeper {
  kTest,       // the test, from the filter's QueryInterface
  kAggregate,  // the test, from the inner unknown of an aggregated filter
  kGraph,      // the graph, which took it at Run; the filter removed
};

struct KeeperCase {
  const char* name;
  Keeper keeper;
};

void PrintTo(const KeeperCase& c, std::ostream* out) { *out << c.name; }

class StandInClockKeeperTest : public StandInClockTest,
                               public ::testing::WithParamInterface<KeeperCase> {};

TEST_P(StandInClockKeeperTest, TheClockWorksOnAfterTheFiltersLastReference) {
  const KeeperCase& c = GetParam();
  ComPtr<IReferenceClock> clock;
  WaveGraph graph;
  switch (c.keeper) {
    case Keeper::kTest: {
      ComPtr<IBaseFilter> filter = CreateStandIn();
      ASSERT_TRUE(filter);
      ASSERT_EQ(filter.As(&clock), S_OK);
      break;
    }
    case Keeper::kAggregate: {
      CountingOuter outer;
      ComPtr<IUnknown> inner;
      ASSERT_EQ(CreateStandIn(&outer, IID_IUnknown, reinterpret_cast<void**>(inner.GetAddressOf())),
                S_OK);
      ASSERT_EQ(inner.As(&clock), S_OK);
      // Not aggregated: the clock counts on itself, not on the outer unknown.
      EXPECT_EQ(outer.count, 1);
      EXPECT_NE(IdentityOf(clock.Get()).Get(), static_cast<IUnknown*>(&outer));
      EXPECT_EQ(outer.queries, 0);
      inner.Reset();
      EXPECT_EQ(outer.count, 1);
      break;
    }
    case Keeper::kGraph: {
      ASSERT_EQ(WritePcmWav(wav.Path(), 48000, 2, 16, 500), S_OK);
      ComPtr<IBaseFilter> filter = CreateStandIn();
      ASSERT_TRUE(filter);
      ASSERT_EQ(graph.Build(wav.Path(), filter.Get()), S_OK);
      double elapsedMs = 0;
      ASSERT_EQ(graph.RunToComplete(30000, &elapsedMs), S_OK);
      ASSERT_EQ(graph.control->Stop(), S_OK);
      ASSERT_EQ(graph.builder->RemoveFilter(filter.Get()), S_OK);
      ComPtr<IReferenceClock> own;
      ASSERT_EQ(filter.As(&own), S_OK);
      ASSERT_EQ(graph.graphFilter->GetSyncSource(&clock), S_OK);
      ASSERT_TRUE(clock);
      ASSERT_TRUE(SameObject(clock.Get(), own.Get())) << "the graph took another clock";
      // Let the test's own go: the graph's reference alone keeps it.
      Track(own.Get());
      own.Reset();
      clock.Reset();
      ASSERT_EQ(graph.graphFilter->GetSyncSource(&clock), S_OK);
      break;
    }
  }
  ASSERT_TRUE(clock);
  if (c.keeper != Keeper::kGraph) Track(clock.Get());
  // The filter and its pins are gone; only the clock's state counts.
  EXPECT_EQ(LiveObjectCount, liveBefore + 1);

  REFERENCE_TIME before = 0, after = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&before)));
  SyncEvent fired(FALSE);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(before, 20 * kMs, reinterpret_cast<HEVENT>(fired.Handle()), &cookie),
            S_OK);
  ASSERT_EQ(WaitForSingleObject(fired.Handle(), 10000), WAIT_OBJECT_0) << "the advise never fired";
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&after)));
  EXPECT_GE(after, before + 20 * kMs) << "fired before its time";
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE) << "a fired one-shot is still pending";

  clock.Reset();
  graph.Reset();
}

INSTANTIATE_TEST_SUITE_P(Keepers, StandInClockKeeperTest,
                         ::testing::Values(KeeperCase{"ByTheTest", Keeper::kTest},
                                           KeeperCase{"ByTheTestAggregated", Keeper::kAggregate},
                                           KeeperCase{"ByTheGraph", Keeper::kGraph}),
                         [](const ::testing::TestParamInfo<KeeperCase>& info) {
                           return std::string(info.param.name);
                         });

// The graph gives the running filter a clock of the system clock's kind in
// place of the stand-in's own: the stream goes on to EC_COMPLETE on it, and
// both clocks are let go in the end.
TEST_F(StandInClockTest, ThePlayGoesOnWhenTheGraphSetsAnotherClock) {
  ASSERT_EQ(WritePcmWav(wav.Path(), 48000, 2, 16, 3000), S_OK);
  const LONG poisonedBefore = PoisonedClock::LiveCount();
  {
    ComPtr<IBaseFilter> filter = CreateStandIn();
    ASSERT_TRUE(filter);
    WaveGraph graph;
    ASSERT_EQ(graph.Build(wav.Path(), filter.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    {
      ComPtr<IReferenceClock> graphClock, own;
      ASSERT_EQ(graph.graphFilter->GetSyncSource(&graphClock), S_OK);
      ASSERT_EQ(filter.As(&own), S_OK);
      Track(own.Get());
      ASSERT_TRUE(graphClock);
      ASSERT_TRUE(SameObject(graphClock.Get(), own.Get())) << "the graph took another clock";
    }
    ASSERT_TRUE(WaitRendered(filter.Get(), 5, 10000));

    ComPtr<IReferenceClock> system, other;
    ASSERT_EQ(CreateSystemClock(&system), S_OK);
    ASSERT_EQ(PoisonedClock::Create(system.Get(), &other), S_OK);
    ASSERT_EQ(graph.graphFilter->SetSyncSource(other.Get()), S_OK);
    ComPtr<IReferenceClock> filterClock;
    ASSERT_EQ(filter->GetSyncSource(&filterClock), S_OK);
    EXPECT_EQ(filterClock.Get(), other.Get());
    filterClock.Reset();
    const ULONGLONG renderedAtSwap = StatsOf(filter.Get()).samplesRendered;

    LONG code = 0;
    EXPECT_EQ(graph.events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_GT(StatsOf(filter.Get()).samplesRendered, renderedAtSwap)
        << "nothing rendered on the new clock";
    EXPECT_EQ(graph.control->Stop(), S_OK);
  }
  EXPECT_EQ(PoisonedClock::LiveCount(), poisonedBefore) << "the other clock lives on";
}

// Threads that ask a new filter for its clock at once all get the same one,
// and the one clock goes with the filter.
TEST_F(StandInClockTest, RacingFirstQueriesGetOneClock) {
  constexpr int kRounds = 20;
  constexpr int kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ComPtr<IBaseFilter> filter = CreateStandIn();
    ASSERT_TRUE(filter);
    SyncEvent go(TRUE);
    ComPtr<IReferenceClock> got[kThreads];
    HRESULT results[kThreads];
    bool started = true;
    {
      std::vector<std::unique_ptr<TestThread>> threads;
      for (int i = 0; i < kThreads; ++i) {
        results[i] = E_FAIL;
        threads.push_back(std::make_unique<TestThread>([&, i] {
          WaitForSingleObject(go.Handle(), INFINITE);  // set below, once all are started
          results[i] = filter->QueryInterface(IID_PPV_ARGS(&got[i]));
        }));
        started = started && threads.back()->Started();
      }
      go.Set();
    }  // joined
    ASSERT_TRUE(started);
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(results[i], S_OK);
      ASSERT_EQ(got[i].Get(), got[0].Get()) << "thread " << i << " got a clock of its own";
    }
    ASSERT_TRUE(got[0]);
    Track(got[0].Get());
    EXPECT_EQ(OtherReferences(got[0].Get()), static_cast<ULONG>(kThreads))
        << "the filter's one reference besides the threads'";
  }
}

// A clock running fast reaches the media's end sooner in real time: 10 s at
// +10,000 ppm end about 99 ms earlier than at the counter's own pace. The
// bounds are generous: the platform's start-up, about 200 ms, varies from
// run to run.
TEST_F(StandInClockTest, ARateOffsetOnItsClockBringsTheEndSooner) {
  constexpr DWORD kMediaMs = 10000;
  ASSERT_EQ(WritePcmWav(wav.Path(), 48000, 2, 16, kMediaMs), S_OK);
  const LONG ppms[] = {0, 10000};
  double completeMs[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(ppms[i]);
    ComPtr<IBaseFilter> filter = CreateStandIn();
    ASSERT_TRUE(filter);
    WaveGraph graph;
    ASSERT_EQ(graph.Build(wav.Path(), filter.Get()), S_OK);
    // The clock the graph will run on, chosen as Run would choose it.
    ASSERT_EQ(graph.builder->SetDefaultSyncSource(), S_OK);
    ComPtr<IReferenceClock> graphClock;
    ASSERT_EQ(graph.graphFilter->GetSyncSource(&graphClock), S_OK);
    ASSERT_TRUE(graphClock);
    Track(graphClock.Get());
    ComPtr<ITacemoClockControl> bends;
    ASSERT_EQ(graphClock.As(&bends), S_OK) << "the graph took another clock";
    ASSERT_EQ(bends->SetRateOffsetPpm(ppms[i]), S_OK);
    ASSERT_EQ(graph.RunToComplete(kMediaMs + 20000, &completeMs[i]), S_OK);
    EXPECT_EQ(graph.control->Stop(), S_OK);
  }
  const double earlierMs = completeMs[0] - completeMs[1];
  std::printf("EC_COMPLETE after %.1f ms at 0 ppm, %.1f ms at +10000 ppm: %.1f ms earlier\n",
              completeMs[0], completeMs[1], earlierMs);
  EXPECT_GE(earlierMs, 30.0);
  EXPECT_LE(earlierMs, 300.0);
}

}  // namespace
}  // namespace tacemo::testing
