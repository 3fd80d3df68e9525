// The renderer's hold on its reference clock: exactly one counted reference
// at any moment, and no use of a clock after SetSyncSource has let it go,
// shown with clocks whose memory is decommitted by their last Release.
#include <windows.h>

#include <evcode.h>
#include <strmif.h>

#include <atomic>
#include <gtest/gtest.h>
#include <ostream>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/poisoned_clock.h"
#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

// Where the renderer stands when the test reads the clock's count.
enum class Moment {
  kStopped,
  kPausedWithSample,   // a sample held, the pause completed
  kRunningIdle,        // running, nothing delivered
  kWaitingOnAdvise,    // running, a sample waiting on the clock's advise
  kReplacedMidAdvise,  // as kWaitingOnAdvise, then another clock set
};

struct ReferenceCase {
  const char* name;
  Moment moment;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.name; }

RendererSetup ConnectedWithoutClock() {
  RendererSetup setup;
  setup.clock = RendererSetup::Clock::kNone;
  setup.connect = true;
  return setup;
}

class ClockReferenceTest : public RendererTest,
                           public ::testing::WithParamInterface<ReferenceCase> {
 protected:
  ClockReferenceTest() : RendererTest(ConnectedWithoutClock()) {}

  void TearDown() override {
    RendererTest::TearDown();
    // The filter is gone: each clock is back to the test's reference alone.
    EXPECT_EQ(own->RefCount(), 1) << "the released filter kept a clock reference";
    EXPECT_EQ(other->RefCount(), 1) << "the released filter kept a clock reference";
    EXPECT_EQ(own->PendingAdvises(), 0);
    EXPECT_EQ(other->PendingAdvises(), 0);
  }

  ComPtr<FakeClock> own = MakeDouble<FakeClock>();
  ComPtr<FakeClock> other = MakeDouble<FakeClock>();
};

TEST_P(ClockReferenceTest, FilterHoldsExactlyOneReferenceOnItsClock) {
  const ReferenceCase& c = GetParam();
  ASSERT_EQ(filter->SetSyncSource(own.Get()), S_OK);
  EXPECT_EQ(own->RefCount(), 2) << "the caller's and the filter's one";
  std::optional<Delivery> delivery;
  switch (c.moment) {
    case Moment::kStopped:
      break;
    case Moment::kPausedWithSample: {
      ASSERT_EQ(filter->Pause(), S_FALSE);
      delivery.emplace(input.Get(), Sample(100, 110).Get());
      FILTER_STATE state = State_Stopped;
      ASSERT_EQ(filter->GetState(10000, &state), S_OK);
      break;
    }
    case Moment::kRunningIdle:
      ASSERT_EQ(filter->Run(0), S_OK);
      break;
    case Moment::kWaitingOnAdvise:
    case Moment::kReplacedMidAdvise:
      ASSERT_EQ(filter->Run(0), S_OK);
      delivery.emplace(input.Get(), Sample(100, 110).Get());
      ASSERT_TRUE(own->WaitForPendingAdvises(1, 10000)) << "the sample never waited on the clock";
      ASSERT_EQ(own->PendingAdvises(), 1) << "the sample waits on the clock's advise";
      EXPECT_FALSE(delivery->Done());
      break;
  }
  EXPECT_EQ(own->RefCount(), 2) << "a held sample or an advise takes no reference of its own";

  if (c.moment == Moment::kReplacedMidAdvise) {
    ASSERT_EQ(filter->SetSyncSource(other.Get()), S_OK);
    EXPECT_EQ(own->RefCount(), 1) << "the replaced clock is let go at once";
    EXPECT_EQ(own->PendingAdvises(), 0) << "and its advise cancelled first";
    EXPECT_EQ(other->RefCount(), 2);
  }
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(own->RefCount(), 1) << "no clock: the caller's reference alone";
  EXPECT_EQ(other->RefCount(), 1);
  EXPECT_EQ(own->PendingAdvises(), 0);

  // Set again, to be dropped by the filter's release in the teardown.
  ASSERT_EQ(filter->SetSyncSource(own.Get()), S_OK);
  EXPECT_EQ(own->RefCount(), 2);
  ASSERT_EQ(filter->Stop(), S_OK);
  if (delivery) {
    ASSERT_TRUE(delivery->WaitDone());
  }
  EXPECT_EQ(own->RefCount(), 2) << "stopping keeps the clock, and one reference on it";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ClockReferenceTest,
    ::testing::Values(ReferenceCase{"Stopped", Moment::kStopped},
                      ReferenceCase{"PausedWithSample", Moment::kPausedWithSample},
                      ReferenceCase{"RunningIdle", Moment::kRunningIdle},
                      ReferenceCase{"WaitingOnAdvise", Moment::kWaitingOnAdvise},
                      ReferenceCase{"ReplacedMidAdvise", Moment::kReplacedMidAdvise}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

// Thousands of poisoned clocks set on a streaming renderer from the graph's
// thread, each released by the test right after the set, so the filter's
// reference is the last: any use of a clock the filter has let go faults.
struct SwapCase {
  const char* name;
  int nullEvery;   // every nth set is SetSyncSource(null); 0: never
  int pauseEvery;  // every nth set is followed by Pause and Run; 0: never
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

constexpr int kSwaps = 10000;
constexpr REFERENCE_TIME kSampleLength = 1 * kMs;

RendererSetup FactoryRendererWithoutClock() {
  RendererSetup setup;
  setup.fromClassFactory = true;  // the shipped renderer, statistics recorded
  setup.clock = RendererSetup::Clock::kNone;
  setup.connect = true;
  return setup;
}

class PoisonedClockStreamTest : public RendererTest,
                                public ::testing::WithParamInterface<SwapCase> {
 protected:
  PoisonedClockStreamTest() : RendererTest(FactoryRendererWithoutClock()) {}

  void SetUp() override {
    poisonedBefore = PoisonedClock::LiveCount();
    RendererTest::SetUp();
    ASSERT_EQ(CreateSystemClock(&timeLine), S_OK);
  }

  void TearDown() override {
    RendererTest::TearDown();
    EXPECT_EQ(PoisonedClock::LiveCount(), poisonedBefore) << "a clock reference kept";
    if (timeLine) {
      EXPECT_EQ(OtherReferences(timeLine.Get()), 0u);
    }
  }

  // A new poisoned clock on the test's time line, set and released at once.
  void SetPoisonedClock() {
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(PoisonedClock::Create(timeLine.Get(), &clock), S_OK);
    ASSERT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
  }

  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    timeLine->GetTime(&now);
    return now;
  }

  LONG poisonedBefore = 0;
  ComPtr<IReferenceClock> timeLine;  // the system clock every poisoned clock forwards to
  std::atomic<REFERENCE_TIME> streamStart{0};
};

TEST_P(PoisonedClockStreamTest, StreamingSurvivesEverySwapAndAccountsEverySample) {
  const SwapCase& c = GetParam();
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(filter.As(&stats), S_OK);
  SetPoisonedClock();
  streamStart = Now();
  ASSERT_EQ(filter->Run(streamStart), S_OK);

  std::atomic<bool> streamOver{false};
  std::atomic<long> delivered{0};
  std::atomic<long> failedReceives{0};
  // Upstream: each sample due a millisecond from now, so most wait on an
  // advise of whichever clock is set when they arrive.
  TestThread streaming([&] {
    while (!streamOver.load()) {
      const REFERENCE_TIME start = Now() - streamStart.load() + kSampleLength;
      auto sample = MakeDouble<FakeSample>();
      sample->SetTime(start, start + kSampleLength);
      if (input->Receive(sample.Get()) != S_OK) ++failedReceives;
      ++delivered;
    }
  });
  std::atomic<long> statsReads{0};
  TestThread reader([&] {
    while (!streamOver.load()) {
      TACEMO_RENDERER_STATS read = {};
      read.size = sizeof(read);
      if (stats->GetStats(&read) == S_OK) ++statsReads;
      Sleep(0);
    }
  });
  ASSERT_TRUE(streaming.Started());
  ASSERT_TRUE(reader.Started());

  for (int swap = 1; swap <= kSwaps; ++swap) {
    if (c.nullEvery && swap % c.nullEvery == 0) {
      ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
    } else {
      SetPoisonedClock();
    }
    if (c.pauseEvery && swap % c.pauseEvery == 0) {
      ASSERT_TRUE(SUCCEEDED(filter->Pause()));
      streamStart = Now();
      ASSERT_EQ(filter->Run(streamStart), S_OK);
    }
    if (swap % 8 == 0) Sleep(1);  // spreads the swaps over a second or two of stream
  }
  SetPoisonedClock();
  streamOver = true;
  ASSERT_TRUE(streaming.Join(20000)) << "the streaming thread hangs in Receive";
  ASSERT_TRUE(reader.Join(20000));
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_TRUE(graph->WaitForEvent(EC_COMPLETE, 20000));
  ASSERT_EQ(filter->Stop(), S_OK);

  TACEMO_RENDERER_STATS after = {};
  after.size = sizeof(after);
  ASSERT_EQ(stats->GetStats(&after), S_OK);
  EXPECT_GT(delivered.load(), 100) << "the stream ran while the clocks changed";
  EXPECT_EQ(failedReceives.load(), 0);
  EXPECT_EQ(after.samplesReceived,
            after.samplesRendered + after.samplesDropped + after.samplesUnscheduled)
      << "every sample taken is accounted once";
  EXPECT_GT(statsReads.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Swaps, PoisonedClockStreamTest,
                         ::testing::Values(SwapCase{"PoisonedClocksWhileRunning", 0, 0},
                                           SwapCase{"PoisonedClocksAndNone", 3, 0},
                                           SwapCase{"PoisonedClocksWhilePausingAndRunning", 5, 50}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tacemo::testing
