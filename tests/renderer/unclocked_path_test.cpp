// With no reference clock a sample is due as soon as it is admitted, and the
// receive path takes no kernel call to find that out. A stop or a flush that
// comes before or during the sample's turn still wins over rendering it, a
// pause still holds the first sample, and a clock set meanwhile paces the
// samples after it.
#include <windows.h>

#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "doubles/renderer_fixture.h"
#include "platform/sync_event.h"

namespace tacemo::testing {
namespace {

// Stops the streaming thread at the start of its turn, after admission and
// before the wait, while a test holds `gate`; and tells when the advise was
// cancelled, as a stop and a flush do before they wait for that thread.
class GatedRenderer : public CountingRenderer {
 public:
  void OnWaitBegin() override {
    if (!gated.load()) return;
    atGate.Set();
    WaitForSingleObject(gate.Handle(), 10000);
  }
  HRESULT CancelClockAdvise() override {
    const HRESULT result = CountingRenderer::CancelClockAdvise();
    cancelled.Set();
    return result;
  }
  std::atomic<bool> gated{false};
  SyncEvent gate{TRUE};
  SyncEvent atGate{TRUE};
  SyncEvent cancelled{TRUE};
};

class UnclockedTest : public RendererTest {
 protected:
  UnclockedTest() : RendererTest(WithoutClock()) {}
  static RendererSetup WithoutClock() {
    RendererSetup chosen;
    chosen.clock = RendererSetup::Clock::kNone;
    return chosen;
  }
  void SetUp() override {
    RendererTest::SetUp();
    // The fixture's own renderer gives way to the gated one.
    input.Reset();
    pin.Reset();
    filter->JoinFilterGraph(nullptr, nullptr);
    gated = MakeRenderer<GatedRenderer>(&filter);
    ASSERT_NE(gated, nullptr);
    renderer = gated;
    ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin.As(&input), S_OK);
    Connect();
  }
  GatedRenderer* gated = nullptr;
};

struct TurnCase {
  const char* name;
  bool flush;  // BeginFlush instead of Stop
};

void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class TurnTest : public UnclockedTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(TurnTest, StateChangeDuringTheTurnWinsOverRendering) {
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(input->Receive(Sample(0, 10).Get()), S_OK);
  ASSERT_EQ(gated->consumed.load(), 1) << "due at once";
  gated->gated.store(true);
  gated->cancelled.Reset();
  Delivery delivery(input.Get(), Sample(10, 20).Get());
  ASSERT_EQ(WaitForSingleObject(gated->atGate.Handle(), 10000), WAIT_OBJECT_0);
  std::thread change([&] {
    if (GetParam().flush) {
      EXPECT_EQ(pin->BeginFlush(), S_OK);
    } else {
      EXPECT_EQ(filter->Stop(), S_OK);
    }
  });
  // The state change has cancelled what was due and now waits for the
  // thread to leave; let the thread go on to its wait.
  ASSERT_EQ(WaitForSingleObject(gated->cancelled.Handle(), 10000), WAIT_OBJECT_0);
  gated->gate.Set();
  change.join();
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(delivery.Result(), S_OK);
  EXPECT_EQ(gated->consumed.load(), 1) << "rendered after the state change";
  gated->gated.store(false);
  if (GetParam().flush) {
    EXPECT_EQ(pin->EndFlush(), S_OK);
    ASSERT_EQ(input->Receive(Sample(20, 30).Get()), S_OK);
    EXPECT_EQ(gated->consumed.load(), 2) << "the flush left nothing due behind";
  }
}

INSTANTIATE_TEST_SUITE_P(StopAndFlush, TurnTest,
                         ::testing::Values(TurnCase{"Stop", false}, TurnCase{"Flush", true}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(UnclockedTest, PauseHoldsTheFirstSampleUntilRun) {
  ASSERT_EQ(filter->Pause(), S_FALSE);
  Delivery delivery(input.Get(), Sample(0, 10).Get());
  FILTER_STATE state = State_Stopped;
  ASSERT_EQ(filter->GetState(10000, &state), S_OK) << "the pause completes on the first sample";
  EXPECT_EQ(state, State_Paused);
  EXPECT_TRUE(delivery.StillBlockedAfter(30));
  EXPECT_EQ(gated->consumed.load(), 0) << "rendered while paused";
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(gated->consumed.load(), 1);
}

// An unpaced stream while flushes, stops and runs come from another thread:
// every receive returns, and every sample is rendered or dropped.
TEST_F(UnclockedTest, FlushesAndStopsRacingTheStreamLoseNothing) {
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(filter.As(&stats), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  std::atomic<bool> finished{false};
  std::atomic<int> returned{0};
  std::thread stream([&] {
    for (int i = 0; !finished.load(); ++i) {
      input->Receive(Sample(i * 10, i * 10 + 10).Get());  // refused while stopped or flushing
      returned.fetch_add(1);
    }
  });
  for (int round = 0; round < 200; ++round) {
    if (round % 2 == 0) {
      ASSERT_EQ(pin->BeginFlush(), S_OK);
      ASSERT_EQ(pin->EndFlush(), S_OK);
    } else {
      ASSERT_EQ(filter->Stop(), S_OK);
      ASSERT_EQ(filter->Run(0), S_OK);
    }
    Sleep(round % 3);
  }
  finished.store(true);
  stream.join();
  ASSERT_EQ(filter->Stop(), S_OK);
  TACEMO_RENDERER_STATS s = {};
  s.size = sizeof(s);
  ASSERT_EQ(stats->GetStats(&s), S_OK);
  EXPECT_GT(returned.load(), 0);
  EXPECT_EQ(s.samplesReceived, s.samplesRendered + s.samplesDropped + s.samplesUnscheduled);
}

// A clock set while samples stream unpaced: the samples after it wait for
// their time on it, and none is lost.
TEST_F(UnclockedTest, ClockSetWhileStreamingPacesTheRest) {
  ASSERT_EQ(filter->Run(0), S_OK);
  auto paced = MakeDouble<FakeClock>();  // stands at 0: every later sample is due ahead
  std::atomic<bool> finished{false};
  std::atomic<int> returned{0};
  std::thread stream([&] {
    for (int i = 0; !finished.load(); ++i) {
      EXPECT_EQ(input->Receive(Sample(i * 10, i * 10 + 10).Get()), S_OK);
      returned.fetch_add(1);
    }
  });
  for (int i = 0; i < 10000 && returned.load() < 100; ++i) Sleep(1);
  ASSERT_EQ(filter->SetSyncSource(paced.Get()), S_OK);
  paced->WaitForPendingAdvises(1, 10000);
  EXPECT_EQ(paced->PendingAdvises(), 1) << "no sample waited for the clock";
  const int held = returned.load();
  Sleep(30);
  EXPECT_EQ(returned.load(), held) << "still streaming unpaced";
  finished.store(true);
  paced->SetTime(LLONG_MAX / 2);  // everything due
  stream.join();
  EXPECT_EQ(gated->consumed.load(), returned.load()) << "a sample was lost";
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(paced->RefCount(), 1);
}

}  // namespace
}  // namespace tacemo::testing
