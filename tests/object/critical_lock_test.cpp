/*
 * Checks that a thread holding the lock can enter it again, that other threads stay out until each
 * Enter has had its Leave, and that nested holders give it back completely. The main thread
 * prepares the lock and starts a second thread on it. That thread sets an event once it is inside,
 * so waiting on the event shows whether it got in.
 */
#include "object/critical_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/sync_event.h"

namespace tacemo {
namespace {

struct LockAttempt {
  CriticalLock* lock;
  SyncEvent entered{TRUE};
};

DWORD WINAPI EnterAndLeave(void* context) {
  auto* attempt = static_cast<LockAttempt*>(context);
  attempt->lock->Enter();
  attempt->entered.Set();
  attempt->lock->Leave();
  return 0;
}

TEST(CriticalLockTest, SameThreadReentersAndOtherThreadWaitsForBothLeaves) {
  CriticalLock lock;
  LockAttempt attempt{&lock};
  lock.Enter();
  lock.Enter();  // re-entry must not block
  HANDLE thread = CreateThread(nullptr, 0, EnterAndLeave, &attempt, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  lock.Leave();
  // Two enters and one leave still hold the lock, so this wait has to run out.
  EXPECT_EQ(WaitForSingleObject(attempt.entered.Handle(), 100), WAIT_TIMEOUT)
      << "the other thread entered while the lock was still held once";
  lock.Leave();
  EXPECT_EQ(WaitForSingleObject(attempt.entered.Handle(), 10000), WAIT_OBJECT_0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST(CriticalLockTest, NestedHoldersLeaveTheLockFree) {
  CriticalLock lock;
  {
    LockHolder outer(&lock);
    LockHolder inner(&lock);
  }
  LockAttempt attempt{&lock};
  HANDLE thread = CreateThread(nullptr, 0, EnterAndLeave, &attempt, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(attempt.entered.Handle(), 10000), WAIT_OBJECT_0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace
}  // namespace tacemo
