/*
 * Checks the event wrapper and the one-shot timer against the platform's own wait functions. The
 * event tests probe the state with zero time-outs, which return at once and so show whether the
 * event is set. The timer tests hand ArmOneShotTimer a callback or an event and wait for the
 * signal.
 */
#include "platform/sync_event.h"

#include <windows.h>

#include <mmsystem.h>

#include <gtest/gtest.h>

#include "doubles/test_com.h"
#include "platform/one_shot_timer.h"

namespace tacemo {
namespace {

TEST(SyncEventTest, ManualResetStaysSignalledUntilReset) {
  SyncEvent event(TRUE);
  ASSERT_NE(event.Handle(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT) << "created signalled";
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_OBJECT_0);
  // The repeated wait matters: a manual-reset event is not used up by a wait that succeeds.
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(event.Reset());
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT);
}

TEST(SyncEventTest, AutoResetReleasesOneWait) {
  SyncEvent event(FALSE);
  ASSERT_NE(event.Handle(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT);
  event.Set();
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_OBJECT_0);
  // The wait before consumed the signal, so the event is unsignalled again without a Reset.
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT);
  event.Set();
  event.Reset();
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT);
}

TEST(SyncEventTest, SetFromAnotherThreadWakesAWaiter) {
  SyncEvent event(FALSE);
  testing::TestThread setter([&event] {
    Sleep(20);
    event.Set();
  });
  ASSERT_TRUE(setter.Started());
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 10000), WAIT_OBJECT_0);
}

// Its address travels through the timer as the user value, so the probe has to outlive the
// callback.
struct TimerProbe {
  SyncEvent fired{TRUE};
  volatile LONG calls = 0;
  UINT timerId = 0;
};

void CALLBACK OnTimer(UINT timerId, UINT /*message*/, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* probe = reinterpret_cast<TimerProbe*>(user);
  probe->timerId = timerId;
  InterlockedIncrement(&probe->calls);
  // Set last, so a test woken by the event finds the id and the count already written.
  probe->fired.Set();
}

TEST(OneShotTimerTest, CallsBackOnceOnTheTimerThread) {
  TimerProbe probe;
  const UINT id = ArmOneShotTimer(20, 1, OnTimer, reinterpret_cast<DWORD_PTR>(&probe),
                                  TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(probe.fired.Handle(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.timerId, id);
  // Five times the delay of 20 ms, enough for a repeating timer to show itself.
  Sleep(100);
  EXPECT_EQ(probe.calls, 1) << "a one-shot timer fired again";
}

// The flags reach timeSetEvent unchanged: with TIME_CALLBACK_EVENT_SET the
// "callback" is an event handle that the timer sets.
TEST(OneShotTimerTest, PassesItsFlagsUnchanged) {
  SyncEvent event(TRUE);
  const UINT id = ArmOneShotTimer(20, 1, reinterpret_cast<LPTIMECALLBACK>(event.Handle()), 0,
                                  TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 10000), WAIT_OBJECT_0);
}

TEST(OneShotTimerTest, ReturnsZeroWhenNoTimerStarts) {
  TimerProbe probe;
  // Beyond the longest delay the multimedia timers accept.
  const UINT id = ArmOneShotTimer(0xFFFFFFFFu, 1, OnTimer, reinterpret_cast<DWORD_PTR>(&probe),
                                  TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  EXPECT_EQ(id, 0u);
  // A timer that did start must not call back into the probe once the test has ended.
  if (id != 0) timeKillEvent(id);
}

}  // namespace
}  // namespace tacemo
