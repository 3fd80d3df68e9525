// The last release of the renderer while something is still pending on it:
// a streaming thread inside Receive, an armed end-of-stream timer, an
// outstanding clock advise. The platform's own timer and system clock run, and
// each test waits past their times, so a callback into freed memory would show.
#include <windows.h>

#include <evcode.h>
#include <vfwmsgs.h>

#include <atomic>
#include <gtest/gtest.h>

#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/recording_graph.h"
#include "doubles/renderer_fixture.h"
#include "object/ref_counted_unknown.h"
#include "renderer/clocked_renderer_test_access.h"
#include "renderer/renderer_pin.h"
#include "stress_test_support.h"

namespace tacemo::testing {
namespace {

// A renderer from the class factory, in a recording graph, on the platform's
// system clock, connected to a FakeOutputPin. Checks at the end that the
// renderer is gone with every reference it took.
class LastReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = LiveObjectCount;
    ASSERT_EQ(CreateSystemClock(&clock), S_OK);
    graph = MakeDouble<RecordingGraph>();
    upstream = MakeDouble<FakeOutputPin>();
  }

  void TearDown() override {
    ReleaseRenderer();
    EXPECT_EQ(LiveObjectCount, liveBefore) << "renderer objects outlived the last release";
    EXPECT_EQ(OtherReferences(clock.Get()), 0u) << "the clock kept a renderer's reference";
    EXPECT_EQ(upstream->RefCount(), 1) << "the peer reference outlived the renderer";
    EXPECT_EQ(graph->RefCount(), 1);
  }

  void MakeRenderer(bool connect = true) {
    ASSERT_EQ(CreateFactoryRenderer(&filter), S_OK);
    ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
    ASSERT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin.As(&input), S_OK);
    if (connect) {
      ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), pcm.Get()), S_OK);
    }
  }

  // Every reference this test holds; the graph is left as it is, as a graph
  // torn down in a hurry leaves it.
  void ReleaseRenderer() {
    input.Reset();
    pin.Reset();
    filter.Reset();
  }

  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    return now;
  }

  LONG liveBefore = 0;
  ScopedCoInit com;
  ComPtr<IReferenceClock> clock;
  ComPtr<RecordingGraph> graph;
  ComPtr<FakeOutputPin> upstream;
  PcmType pcm;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  ComPtr<IMemInputPin> input;
};

// The streaming thread holds its own reference on the pin while it is in
// Receive, as an upstream pin does; another thread stops the filter while the
// graph thread drops its references. Whichever of the three lets go last
// destroys the renderer; the interleaving moves from one round to the next.
TEST_F(LastReleaseTest, ReleasedWhileTheStreamingThreadIsInReceiveAfterStopFromAnotherThread) {
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    MakeRenderer();
    ASSERT_EQ(filter->Run(Now()), S_OK);
    auto sample = MakeDouble<FakeSample>();
    sample->SetTime(10000 * kStressMs, 10010 * kStressMs);  // ten seconds ahead
    std::atomic<HRESULT> received{E_PENDING};
    ComPtr<IMemInputPin> streamingReference = input;
    TestThread streaming([&] {
      received = streamingReference->Receive(sample.Get());
      streamingReference.Reset();  // perhaps the last reference
    });
    ASSERT_TRUE(streaming.Started());
    Sleep(20);
    ASSERT_EQ(received.load(), E_PENDING) << "the sample is held until its time";
    ComPtr<IBaseFilter> stopperReference = filter;
    TestThread stopper([&] {
      Sleep(round % 3);
      stopperReference->Stop();
      stopperReference.Reset();
    });
    Sleep(round % 4);
    ReleaseRenderer();
    ASSERT_TRUE(stopper.Join(10000));
    ASSERT_TRUE(streaming.Join(10000)) << "Stop did not release the streaming thread";
    EXPECT_EQ(received.load(), S_OK) << "an abandoned sample is not an error";
    EXPECT_EQ(sample->RefCount(), 1) << "the renderer kept the sample";
    EXPECT_EQ(LiveObjectCount, liveBefore) << "not destroyed after the last release";
  }
}

// An unconnected renderer that was handed a sample while paused: the graph
// stops it from another thread and lets go while the sample is still held.
TEST_F(LastReleaseTest, UnconnectedRendererReleasedAfterStopFreesItsWaitingThread) {
  MakeRenderer(false);
  ASSERT_EQ(filter->Pause(), S_OK);
  auto sample = MakeDouble<FakeSample>();
  sample->SetTime(0LL, 10 * kStressMs);
  std::atomic<HRESULT> received{E_PENDING};
  ComPtr<IMemInputPin> streamingReference = input;
  TestThread streaming([&] {
    received = streamingReference->Receive(sample.Get());
    streamingReference.Reset();
  });
  Sleep(30);
  ASSERT_EQ(received.load(), E_PENDING);
  ComPtr<IBaseFilter> stopperReference = filter;
  TestThread stopper([&] {
    stopperReference->Stop();
    stopperReference.Reset();
  });
  ReleaseRenderer();
  ASSERT_TRUE(stopper.Join(10000));
  ASSERT_TRUE(streaming.Join(10000)) << "Stop on an unconnected renderer left the thread waiting";
  EXPECT_EQ(received.load(), S_OK);
  EXPECT_EQ(sample->RefCount(), 1);
}

struct TimerCase {
  const char* name;
  bool occupyPlatformTimers;  // the renderer's timer cannot be a multimedia one
};

void PrintTo(const TimerCase& timerCase, std::ostream* out) { *out << timerCase.name; }

class ArmedTimerTest : public LastReleaseTest, public ::testing::WithParamInterface<TimerCase> {};

// Running, end of stream due 300 ms ahead: the completion timer is armed when
// the last reference goes, without a stop. Past its time nothing arrives at
// the graph and nothing touches the freed renderer.
TEST_P(ArmedTimerTest, NeverReachesTheFreedRenderer) {
  std::unique_ptr<OccupiedTimers> occupied;
  if (GetParam().occupyPlatformTimers) {
    occupied.reset(new OccupiedTimers());
    ASSERT_GT(occupied->Count(), 0u);
  }
  MakeRenderer();
  ASSERT_EQ(filter->Run(Now() + 300 * kStressMs), S_OK);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ClockedRenderer* renderer = RendererOf(filter.Get());
  if (GetParam().occupyPlatformTimers) {
    EXPECT_EQ(ClockedRendererTestAccess::CompletionTimer(renderer), 0);
    EXPECT_NE(ClockedRendererTestAccess::FallbackTimer(renderer), nullptr)
        << "no timer stands in for the refused one";
  } else {
    EXPECT_NE(ClockedRendererTestAccess::CompletionTimer(renderer), 0);
  }
  ReleaseRenderer();
  EXPECT_EQ(LiveObjectCount, liveBefore);
  Sleep(700);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0) << "the freed renderer's timer posted";
}

INSTANTIATE_TEST_SUITE_P(Timers, ArmedTimerTest,
                         ::testing::Values(TimerCase{"MultimediaTimer", false},
                                           TimerCase{"TimerQueueFallback", true}),
                         [](const ::testing::TestParamInfo<TimerCase>& info) {
                           return std::string(info.param.name);
                         });

// Running, a sample admitted and waiting for its advise on the system clock
// 300 ms ahead, as the streaming thread leaves it; then the last reference
// goes. The advise is cancelled: the events made afterwards, which may reuse
// the freed renderer's handles, are never signalled.
TEST_F(LastReleaseTest, OutstandingClockAdviseNeverSignalsAfterRelease) {
  MakeRenderer();
  const REFERENCE_TIME start = Now();
  ASSERT_EQ(filter->Run(start), S_OK);
  auto sample = MakeDouble<FakeSample>();
  sample->SetTime(300 * kStressMs, 310 * kStressMs);
  ClockedRenderer* renderer = RendererOf(filter.Get());
  ASSERT_EQ(ClockedRendererTestAccess::AdmitSample(renderer, sample.Get()), S_OK);
  ClockedRendererTestAccess::AbandonReceivePath(renderer);  // the thread that admitted it is gone
  ASSERT_TRUE(ClockedRendererTestAccess::AdvisePending(renderer));
  ReleaseRenderer();
  EXPECT_EQ(sample->RefCount(), 1);
  HANDLE reused[8];
  for (HANDLE& event : reused) {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
  }
  Sleep(600);
  for (HANDLE event : reused) {
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "an advise of the freed renderer fired";
    CloseHandle(event);
  }
}

}  // namespace
}  // namespace tacemo::testing
