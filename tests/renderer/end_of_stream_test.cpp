/*
 * Checks when a renderer reports EC_COMPLETE after the end of its stream: at once, from a timer,
 * on a later run, or not at all. The fixture renders one sample to set the last stop time, then a
 * test sends end of stream and moves the hand-driven clock. How far that stop time lies ahead of
 * the clock picks the path. Timers run in real time while the clock moves only when told, so the
 * order of clock moves and waits decides what a test proves.
 */
#include <gtest/gtest.h>
#include <ostream>

#include "doubles/renderer_fixture.h"
#include "renderer/clocked_renderer_test_access.h"

namespace tacemo::testing {
namespace {

class EndOfStreamTest : public RendererTest {
 protected:
  // Running from stream start 0 with the clock at 0, the last sample [0, stop]
  // already rendered.
  void RunWithLastSampleEndingAt(REFERENCE_TIME stopMs) {
    Connect();
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(input->Receive(Sample(0, stopMs).Get()), S_OK);
    ASSERT_EQ(renderer->consumed, 1);
  }
};

struct DelayCase {
  const char* name;
  REFERENCE_TIME clockMs;  // when end of stream arrives
  REFERENCE_TIME stopMs;
  bool timed;  // a timer is armed rather than EC_COMPLETE posted at once
};

void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.name; }

class CompletionDelayTest : public EndOfStreamTest,
                            public ::testing::WithParamInterface<DelayCase> {};

TEST_P(CompletionDelayTest, PostsAtOnceUnderFiftyMillisecondsElseFromTheTimer) {
  const DelayCase& c = GetParam();
  // Set before the run, so Run(0) starts with stream time already at clockMs: in the Past case the
  // stop time lies 100 ms back.
  clock->SetTime(c.clockMs * kMs);
  RunWithLastSampleEndingAt(c.stopMs);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  if (!c.timed) {
    EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
    // Zero means no timer is armed.
    EXPECT_EQ(ClockedRendererTestAccess::CompletionTimer(renderer), 0);
    return;
  }
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0);
  EXPECT_NE(ClockedRendererTestAccess::CompletionTimer(renderer), 0);
  // Moved before the wait, since a timer that fires while the clock is still short of the stop
  // time does not post.
  clock->SetTime(c.stopMs * kMs);  // the last sample's stop time has passed
  ASSERT_TRUE(graph->WaitForEvent(EC_COMPLETE, 10000));
  EXPECT_NE(graph->Events().back().threadId, GetCurrentThreadId()) << "from the timer's thread";
  // Leaves time for a wrong second post to show up.
  Sleep(100);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
}

// The delay is stopMs less clockMs: -100, 0 and 49 post within the call, while 50, the first value
// on the timer's side, arms it.
INSTANTIATE_TEST_SUITE_P(
    Threshold, CompletionDelayTest,
    ::testing::Values(DelayCase{"Past", 100, 0, false}, DelayCase{"Now", 0, 0, false},
                      DelayCase{"FortyNineMs", 0, 49, false}, DelayCase{"FiftyMs", 0, 50, true},
                      DelayCase{"TwoHundredMs", 0, 200, true}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

TEST_F(EndOfStreamTest, TimerThatFiresEarlyReArmsInsteadOfCompletingEarly) {
  // 150 ms is past the threshold, so the timer is armed; the 400 ms wait outlasts it with the
  // clock still at 0.
  RunWithLastSampleEndingAt(150);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  // The hand-driven clock stands still while the timer's real time passes.
  EXPECT_FALSE(graph->WaitForEvent(EC_COMPLETE, 400));
  clock->SetTime(150 * kMs);
  EXPECT_TRUE(graph->WaitForEvent(EC_COMPLETE, 10000));
}

TEST_F(EndOfStreamTest, SecondEndOfStreamPostsNothingMore) {
  RunWithLastSampleEndingAt(10);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
}

TEST_F(EndOfStreamTest, StopKillsTheTimer) {
  // 100 ms arms the timer; moving the clock after the stop means a surviving timer would find the
  // completion due and post it.
  RunWithLastSampleEndingAt(100);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  clock->SetTime(100 * kMs);
  EXPECT_FALSE(graph->WaitForEvent(EC_COMPLETE, 400));
}

TEST_F(EndOfStreamTest, PauseWithTheTimerArmedThenRunCompletesOnce) {
  RunWithLastSampleEndingAt(100);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_EQ(filter->Pause(), S_OK) << "complete at once after end of stream";
  EXPECT_EQ(ClockedRendererTestAccess::CompletionTimer(renderer), 0);
  clock->SetTime(100 * kMs);
  EXPECT_FALSE(graph->WaitForEvent(EC_COMPLETE, 300)) << "nothing is posted while paused";
  // Stream time is now 100 ms, equal to the last stop, so no delay is left to time.
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1) << "due already: posted by the run";
  Sleep(100);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
}

TEST_F(EndOfStreamTest, EachRunAfterCompletionCompletesAgain) {
  RunWithLastSampleEndingAt(10);
  clock->SetTime(10 * kMs);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 1);
  // End of stream is sent only once and must outlast each pause; run is also the running total of
  // events, 2 after the first pass.
  for (int run = 2; run <= 3; ++run) {
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(graph->EventCount(EC_COMPLETE), run);
  }
}

TEST_F(EndOfStreamTest, EndOfStreamWhilePausedCompletesThePauseAndPostsOnRun) {
  Connect();
  ASSERT_EQ(filter->Pause(), S_FALSE);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0);
  clock->SetTime(500 * kMs);
  // Stream time is 500 - 480 = 20 ms, already past the stream start.
  ASSERT_EQ(filter->Run(480 * kMs), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1) << "no sample since: due at the stream start";
}

TEST_F(EndOfStreamTest, EndOfStreamWhileASampleIsHeldWaitsForItsRendering) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  // Even the sample's stop, 30 ms ahead, is under the threshold, so only the wait for the held
  // sample can keep the event back.
  Delivery delivery(input.Get(), Sample(20, 30).Get());
  ASSERT_TRUE(WaitHeld(delivery));
  // From another thread: the streaming thread itself is held.
  std::thread eos([this] { EXPECT_EQ(pin->EndOfStream(), S_OK); });
  // Returns only if EndOfStream does not block behind the held sample, as the clock has not moved
  // yet.
  eos.join();
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0);
  clock->SetTime(30 * kMs);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
}

TEST_F(EndOfStreamTest, WithoutAClockCompletesAtOnce) {
  Connect();
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  // With a clock, a stop time 100 seconds ahead would arm the timer.
  ASSERT_EQ(input->Receive(Sample(0, 100000).Get()), S_OK);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
}

TEST_F(EndOfStreamTest, FlushWhilePausedWaitsForDataAgainAndForgetsEndOfStream) {
  Connect();
  ASSERT_EQ(filter->Pause(), S_FALSE);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(pin->BeginFlush(), S_OK);
  ASSERT_EQ(pin->EndFlush(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  Delivery delivery(input.Get(), Sample(0, 10).Get());
  EXPECT_EQ(filter->GetState(10000, &state), S_OK) << "a sample is accepted after the flush";
  // Frees the delivery, which is held while the filter is paused.
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_TRUE(delivery.WaitDone());
}

TEST_F(EndOfStreamTest, EndOfStreamIsRefusedWhileStoppedOrFlushing) {
  Connect();
  EXPECT_EQ(pin->EndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(pin->BeginFlush(), S_OK);
  EXPECT_EQ(pin->EndOfStream(), S_FALSE);
  ASSERT_EQ(pin->EndFlush(), S_OK);
  // Neither refused call may leave a completion behind, even once the flush has ended.
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0);
}

}  // namespace
}  // namespace tacemo::testing
