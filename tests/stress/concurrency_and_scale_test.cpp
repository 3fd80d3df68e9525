// The renderer under concurrency and scale, on the platform's own system clock
// and timers: more renderers than the platform has one-shot timers each
// complete on time, a clock replaced while a sample waits on it is cancelled
// where the advise was made, and leaving the graph waits for an event under
// way.
#include <windows.h>

#include <evcode.h>
#include <vfwmsgs.h>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "doubles/event_ledger.h"
#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/recording_graph.h"
#include "doubles/renderer_fixture.h"
#include "doubles/timer_watch.h"
#include "object/ref_counted_unknown.h"
#include "stress_test_support.h"

namespace tacemo::testing {
namespace {

REFERENCE_TIME NowOn(IReferenceClock* clock) {
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  return now;
}

// One renderer of many: from the class factory, in a ledger that notes on the
// clock when EC_COMPLETE arrives, connected to a FakeOutputPin.
struct TimedRenderer {
  HRESULT Create(IReferenceClock* clock, const AM_MEDIA_TYPE* type) {
    HRESULT result = CreateFactoryRenderer(&filter);
    if (FAILED(result)) return result;
    result = EventLedger::Create(&ledger);
    if (FAILED(result)) return result;
    ledger->SetFilter(filter.Get());
    ledger->TimeWith(clock);
    ledger->Joined();
    result = filter->JoinFilterGraph(ledger.Get(), L"Tacemo");
    if (SUCCEEDED(result)) result = filter->SetSyncSource(clock);
    if (SUCCEEDED(result)) result = filter->FindPin(L"In", &pin);
    upstream = MakeDouble<FakeOutputPin>();
    if (SUCCEEDED(result)) result = pin->ReceiveConnection(upstream.Get(), type);
    return result;
  }
  void Release() {
    if (!filter) return;
    filter->Stop();
    pin->Disconnect();
    filter->JoinFilterGraph(nullptr, nullptr);
    ledger->Left();
    pin.Reset();
    filter.Reset();
  }

  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  ComPtr<EventLedger> ledger;
  ComPtr<FakeOutputPin> upstream;
};

// Sixty-four renderers reach end of stream at once, each due 600 ms ahead:
// far more timers than the platform arms. Each EC_COMPLETE still comes at its
// due time, not at once (the renderer may post up to 50 ms ahead).
TEST(TimerLimitTest, SixtyFourRenderersCompleteNoEarlierThanTheirStreamsEnd) {
  constexpr int kRenderers = 64;
  constexpr REFERENCE_TIME kLead = 600 * kStressMs;
  constexpr REFERENCE_TIME kAllowedEarly = 52 * kStressMs;
  ScopedCoInit com;
  const LONG liveBefore = LiveObjectCount;
  ASSERT_EQ(WatchModuleTimers(GetModuleHandleW(nullptr)), S_OK);
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(CreateSystemClock(&clock), S_OK);
  PcmType pcm;
  std::vector<std::unique_ptr<TimedRenderer>> renderers;
  for (int i = 0; i < kRenderers; ++i) {
    renderers.emplace_back(new TimedRenderer());
    ASSERT_EQ(renderers.back()->Create(clock.Get(), pcm.Get()), S_OK) << "renderer " << i;
  }
  const TimerCounts before = ModuleTimerCounts();
  const REFERENCE_TIME due = NowOn(clock.Get()) + kLead;
  for (auto& renderer : renderers) {
    renderer->ledger->BeginRun();
    ASSERT_EQ(renderer->filter->Run(due), S_OK);  // no sample: the stream ends at its start
    ASSERT_EQ(renderer->pin->EndOfStream(), S_OK);
  }
  const TimerCounts armed = ModuleTimerCounts();
  EXPECT_GT(armed.refused, before.refused) << "the platform's timer limit was not reached";
  for (int i = 0; i < kRenderers; ++i) {
    SCOPED_TRACE(i);
    TimedRenderer& renderer = *renderers[i];
    ASSERT_TRUE(renderer.ledger->WaitForComplete(10000)) << "no EC_COMPLETE";
    const REFERENCE_TIME offset = renderer.ledger->LastCompleteTime() - due;
    EXPECT_GE(offset, -kAllowedEarly)
        << "EC_COMPLETE " << -offset / kStressMs << " ms before the stream's end";
    EXPECT_EQ(renderer.ledger->CompletesInStream(), 1);
  }
  for (auto& renderer : renderers) renderer->Release();
  renderers.clear();
  EXPECT_EQ(LiveObjectCount, liveBefore);
  EXPECT_EQ(RaisedPeriods(), 0) << "timer resolution left raised";
  EXPECT_EQ(OtherReferences(clock.Get()), 0u);
}

// The shipped renderer on the platform's system clock, connected, in no graph.
class RealClockRendererTest : public RendererTest {
 protected:
  RealClockRendererTest()
      : RendererTest({true, RendererSetup::Clock::kSystem, /*inGraph=*/false, /*connect=*/true}) {}
};

// Running on one system clock with a sample waiting for its advise there, the
// graph switches to another clock and pauses. The pause cancels the advise on
// the clock that accepted it, so the sample keeps waiting (a pause holds it)
// instead of being woken by the old clock; the old clock is let go at the stop.
TEST_F(RealClockRendererTest, ReplacedClockCancelsTheWaitingSamplesAdviseWhereItWasMade) {
  ComPtr<IReferenceClock> second;
  ASSERT_EQ(CreateSystemClock(&second), S_OK);
  ASSERT_EQ(filter->Run(NowOn(systemClock.Get())), S_OK);
  auto sample = MakeDouble<FakeSample>();
  sample->SetTime(300 * kStressMs, 310 * kStressMs);
  Delivery delivery(input.Get(), sample.Get());
  ASSERT_TRUE(WaitHeld(delivery));
  ASSERT_EQ(filter->SetSyncSource(second.Get()), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_TRUE(delivery.StillBlockedAfter(600)) << "the replaced clock's advise woke the sample";
  EXPECT_EQ(filter->Stop(), S_OK);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(delivery.Result(), S_OK);
  EXPECT_EQ(OtherReferences(systemClock.Get()), 0u) << "the first clock outlived its advise";
  filter->SetSyncSource(nullptr);
  EXPECT_EQ(OtherReferences(second.Get()), 0u);
}

// The graph removes a running filter (JoinFilterGraph(null, null)) just as the
// completion timer delivers EC_COMPLETE. Once JoinFilterGraph has returned the
// graph may be gone, so the event must not still be under way in it: the call
// waits for the delivery to finish: the timer's thread posts with none of
// the filter's locks held, so only the count of posts in flight tells.
TEST_F(RealClockRendererTest, LeavingTheGraphWaitsForAnEventBeingDelivered) {
  graph->HoldCompletes();
  ASSERT_EQ(filter->JoinFilterGraph(graph.Get(), L"Tacemo"), S_OK);
  ASSERT_EQ(filter->Run(NowOn(systemClock.Get()) + 100 * kStressMs), S_OK);
  ASSERT_EQ(pin->EndOfStream(), S_OK);  // due 100 ms ahead: the timer posts
  ASSERT_TRUE(graph->WaitUntilHeld(5000)) << "the timer never posted EC_COMPLETE";
  std::atomic<bool> left{false};
  TestThread leaving([&] {
    filter->JoinFilterGraph(nullptr, nullptr);
    left = true;
  });
  Sleep(200);
  EXPECT_FALSE(left.load()) << "JoinFilterGraph returned while the graph was still being called";
  graph->Open();
  ASSERT_TRUE(leaving.Join(5000));
  EXPECT_EQ(graph->InNotify(), 0);
  filter->Stop();
}

}  // namespace
}  // namespace tacemo::testing
