// The renderer paced by the stand-in's reference clock: a held sample goes at
// exactly the counter its time comes, at any rate, stalled and stepped; and in
// the platform's graph, which keeps the clock once the application has let it
// go, plays at the clock's pace, follows a stall and a step, and survives the
// clock being replaced by new ones while it streams.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/counter_clock_access.h"
#include "doubles/hand_counter.h"
#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "doubles/wav_graph.h"
#include "object/com_uuids.h"
#include "platform/counter_clock.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

constexpr LONGLONG kStart = 1000000;  // the hand counter's start: 0.1 s at 10 MHz

// A handle on a clock's advise thread, opened while the clock lives (an id
// may be taken again once its thread has gone).
HANDLE OpenClockThread(CounterClock* clock) {
  return OpenThread(SYNCHRONIZE, FALSE, CounterClockTestAccess::AdviseThreadId(clock));
}

// Waits until the thread has gone, once its clock's last reference has; closes the handle.
bool ClockThreadGone(HANDLE thread, DWORD timeoutMs = 10000) {
  if (!thread) return false;
  const bool gone = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return gone;
}

RendererSetup ConnectedWithoutClock() {
  RendererSetup setup;
  setup.clock = RendererSetup::Clock::kNone;
  setup.connect = true;
  return setup;
}

struct PaceCase {
  const char* name;
  LONG ppm;
  LONGLONG dueCounter;  // where a sample 10 ms into the run is due
};

void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }

// The renderer on a stand-in clock whose counter the test moves by hand.
class CounterClockRendererTest : public RendererTest,
                                 public ::testing::WithParamInterface<PaceCase> {
 protected:
  CounterClockRendererTest() : RendererTest(ConnectedWithoutClock()) {}

  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_EQ(CounterClock::Create(&counter, counterClock.GetAddressOf()), S_OK);
    ASSERT_EQ(counterClock.As(&control), S_OK);
    ASSERT_EQ(filter->SetSyncSource(counterClock.Get()), S_OK);
  }
  void TearDown() override {
    if (filter) {
      filter->Stop();
      EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
    }
    control.Reset();
    if (counterClock) {
      EXPECT_EQ(OtherReferences(static_cast<IReferenceClock*>(counterClock.Get())), 0u);
      EXPECT_EQ(CounterClockTestAccess::PendingAdvises(counterClock.Get()), 0);
      const HANDLE thread = OpenClockThread(counterClock.Get());
      counterClock.Reset();
      EXPECT_TRUE(ClockThreadGone(thread));
    }
    RendererTest::TearDown();
  }
  // Moves the counter and waits until the clock's thread has looked.
  void SetCounter(LONGLONG value) {
    counter.Set(value);
    ASSERT_TRUE(counter.Settle());
  }

  HandCounter counter{10000000, kStart};  // outlives the clock's thread: see TearDown
  ComPtr<CounterClock> counterClock;
  ComPtr<ITacemoClockControl> control;
};

TEST_P(CounterClockRendererTest, AHeldSampleGoesAtTheCounterItsTimeComes) {
  const PaceCase& c = GetParam();
  ASSERT_EQ(control->SetRateOffsetPpm(c.ppm), S_OK);
  ASSERT_EQ(filter->Run(kStart), S_OK);  // the clock shows the counter's time
  auto delivery = std::make_unique<Delivery>(input.Get(), Sample(10, 20).Get());
  ASSERT_TRUE(WaitHeld(*delivery));
  ASSERT_TRUE(counter.Settle());
  EXPECT_EQ(counter.WaitingFor(), c.dueCounter) << "the sample's advise";
  SetCounter(c.dueCounter - 1);
  EXPECT_TRUE(delivery->StillBlockedAfter(50)) << "released before its time";
  SetCounter(c.dueCounter);
  ASSERT_TRUE(delivery->WaitDone());
  EXPECT_EQ(delivery->Result(), S_OK);
  EXPECT_EQ(renderer->consumed, 1);
}

INSTANTIATE_TEST_SUITE_P(Paces, CounterClockRendererTest,
                         // 100,000 units at 1.1: 90,910 ticks make 100,001; at
                         // 0.9: 111,111 ticks make 100,000.
                         ::testing::Values(PaceCase{"CounterPace", 0, kStart + 100000},
                                           PaceCase{"TenPercentFast", 100000, kStart + 90910},
                                           PaceCase{"TenPercentSlow", -100000, kStart + 111111}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) {
                           return std::string(info.param.name);
                         });

class CounterClockBendTest : public CounterClockRendererTest {};

TEST_F(CounterClockBendTest, AStalledClockHoldsTheSampleAndAStepReleasesIt) {
  ASSERT_EQ(filter->Run(kStart), S_OK);
  auto delivery = std::make_unique<Delivery>(input.Get(), Sample(10, 20).Get());
  ASSERT_TRUE(WaitHeld(*delivery));
  ASSERT_EQ(control->Stall(TRUE), S_OK);
  SetCounter(kStart + 100 * 10000000LL);
  EXPECT_TRUE(delivery->StillBlockedAfter(50)) << "the clock stood still";
  ASSERT_EQ(control->Step(100000), S_OK);  // to the sample's time, still stalled
  ASSERT_TRUE(delivery->WaitDone());
  EXPECT_EQ(renderer->consumed, 1);
}

// The platform's graph: file source, WAVE parser and the shipped filter.
class CounterClockGraphTest : public ::testing::Test {
 protected:
  void Build(DWORD mediaMs) {
    liveBefore = LiveObjectCount;
    ASSERT_NO_FATAL_FAILURE(graph.Create(mediaMs));
    ASSERT_EQ(CreateFactoryRenderer(&renderer), S_OK);
    ASSERT_NO_FATAL_FAILURE(graph.Connect(renderer.Get()));
  }
  // A new stand-in clock on the whole graph, the application's reference
  // gone as the call returns: the graph's and the filter's are the last.
  HRESULT SetNewClock(LONG ppm) {
    ComPtr<CounterClock> clock;
    HRESULT result = CounterClock::Create(nullptr, clock.GetAddressOf());
    if (FAILED(result)) return result;
    clockThreads.push_back(OpenClockThread(clock.Get()));
    if (FAILED(result = clock->SetRateOffsetPpm(ppm))) return result;
    return graph.graphFilter->SetSyncSource(clock.Get());
  }
  // Lets the graph go and waits until every clock it held is gone with it,
  // each advise thread included.
  void ReleaseGraph() {
    renderer.Reset();
    graph.Release();
    size_t running = 0;
    for (HANDLE thread : clockThreads) {
      if (thread && !ClockThreadGone(thread, 20000)) ++running;
    }
    clockThreads.clear();
    EXPECT_EQ(running, 0u) << "advise threads of released clocks";
    EXPECT_EQ(LiveObjectCount, liveBefore) << "a clock or the filter lives on";
  }

  ScopedCoInit com{COINIT_MULTITHREADED};
  WavGraph graph{L"counter-clock-graph.wav"};
  LONG liveBefore = 0;
  ComPtr<IBaseFilter> renderer;
  std::vector<HANDLE> clockThreads;  // of every clock made
};

constexpr DWORD kMediaMs = 2000;

struct GraphBendCase {
  const char* name;
  std::function<void(ITacemoClockControl*)> bend;  // 300 ms into the run
  DWORD atLeastMs;
  DWORD belowMs;
};

void PrintTo(const GraphBendCase& c, std::ostream* out) { *out << c.name; }

class CounterClockGraphBendTest : public CounterClockGraphTest,
                                  public ::testing::WithParamInterface<GraphBendCase> {};

// Generous bounds: Wine's stream starts about 160 ms after Run.
const GraphBendCase kGraphBends[] = {
    {"CounterPace", [](ITacemoClockControl*) {}, kMediaMs - 100, kMediaMs + 8000},
    {"StalledForASecond",
     [](ITacemoClockControl* c) {
       c->Stall(TRUE);
       Sleep(1000);
       c->Stall(FALSE);
     },
     kMediaMs + 1000 - 100, kMediaMs + 1000 + 8000},
    {"SteppedOneAndAHalfSecondsAhead", [](ITacemoClockControl* c) { c->Step(15000000); }, 0,
     kMediaMs - 800},
};

TEST_P(CounterClockGraphBendTest, PlaysAtTheClocksPaceWithOnlyTheGraphHoldingIt) {
  const GraphBendCase& c = GetParam();
  Build(kMediaMs);
  ComPtr<ITacemoClockControl> clockControl;
  {
    ComPtr<CounterClock> clock;
    ASSERT_EQ(CounterClock::Create(nullptr, clock.GetAddressOf()), S_OK);
    clockThreads.push_back(OpenClockThread(clock.Get()));
    ASSERT_EQ(graph.graphFilter->SetSyncSource(clock.Get()), S_OK);
    ASSERT_EQ(clock.As(&clockControl), S_OK);
  }
  ComPtr<IReferenceClock> graphClock;
  ASSERT_EQ(graph.graphFilter->GetSyncSource(&graphClock), S_OK);
  ComPtr<ITacemoClockControl> viaGraph;
  ASSERT_EQ(graphClock.As(&viaGraph), S_OK) << "the graph runs on the stand-in clock";
  viaGraph.Reset();
  graphClock.Reset();
  const DWORD start = GetTickCount();
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  Sleep(300);
  c.bend(clockControl.Get());
  clockControl.Reset();  // from now on the graph's and the filter's references alone
  LONG code = 0;
  EXPECT_EQ(graph.events->WaitForCompletion(30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, c.atLeastMs);
  EXPECT_LT(elapsed, c.belowMs);
  ASSERT_EQ(graph.control->Stop(), S_OK);
  ReleaseGraph();
}

INSTANTIATE_TEST_SUITE_P(Bends, CounterClockGraphBendTest, ::testing::ValuesIn(kGraphBends),
                         [](const ::testing::TestParamInfo<GraphBendCase>& info) {
                           return std::string(info.param.name);
                         });

// New stand-in clocks set through the graph while it streams, each at its own
// rate, pausing now and then: the stream goes on, and every clock and its
// thread are gone with the graph.
TEST_F(CounterClockGraphTest, SurvivesNewClocksWhileItStreams) {
  Build(20000);
  ASSERT_EQ(SetNewClock(0), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(renderer.As(&stats), S_OK);
  int refused = 0;
  for (int swap = 1; swap <= 300; ++swap) {
    if (FAILED(SetNewClock((swap % 21 - 10) * 10000))) ++refused;
    if (swap % 50 == 0) {
      ASSERT_TRUE(SUCCEEDED(graph.control->Pause()));
      ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    }
    Sleep(2);
  }
  EXPECT_EQ(refused, 0);
  // The first clock is long replaced: the graph and the filter let it go.
  EXPECT_TRUE(ClockThreadGone(clockThreads.front())) << "a replaced clock's thread lives on";
  clockThreads.front() = nullptr;
  TACEMO_RENDERER_STATS during = {};
  during.size = sizeof(during);
  ASSERT_EQ(stats->GetStats(&during), S_OK);
  EXPECT_GT(during.samplesRendered, 10u) << "the stream ran while the clocks changed";
  ASSERT_EQ(graph.control->Stop(), S_OK);
  stats.Reset();
  ReleaseGraph();
}

}  // namespace
}  // namespace tacemo::testing
