/*
 * Checks the manual-reset and auto-reset behaviour of SyncEvent through its raw handle, reading
 * the signalled state with zero-timeout waits and using one bounded wait across two threads.
 */
#include "platform/sync_event.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "doubles/test_com.h"

namespace tacemo {
namespace {

TEST(SyncEventTest, ManualResetStaysSignalledUntilReset) {
  SyncEvent event(TRUE);
  ASSERT_NE(event.Handle(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT) << "created signalled";
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_OBJECT_0);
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
  // The wait above took the signal: a satisfied wait on an auto-reset event resets it.
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT);
  event.Set();
  event.Reset();
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT);
}

TEST(SyncEventTest, SetFromAnotherThreadWakesAWaiter) {
  SyncEvent event(FALSE);
  testing::TestThread setter([&event] {
    // Gives the main thread time to block first; if it has not, the event stays signalled and the
    // wait still succeeds.
    Sleep(20);
    event.Set();
  });
  ASSERT_TRUE(setter.Started());
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 10000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace tacemo
