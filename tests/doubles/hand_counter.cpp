#include "doubles/hand_counter.h"

namespace tacemo::testing {

HandCounter::HandCounter(LONGLONG frequency, LONGLONG start) : frequency(frequency), value(start) {}

LONGLONG HandCounter::Now() {
  LockHolder hold(&lock);
  if (GetCurrentThreadId() == waiter) waiterRead = value;
  return value;
}

void HandCounter::WaitUntil(HANDLE clockWake, LONGLONG bound) {
  {
    LockHolder hold(&lock);
    waiter = GetCurrentThreadId();
    // Moved since the thread looked (or it never has): it looks again first.
    if (waiterRead != value) return;
    blocked = true;
    until = bound;
    wake = clockWake;
  }
  const HANDLE handles[] = {clockWake, moved.Handle()};
  WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  LockHolder hold(&lock);
  blocked = false;
}

void HandCounter::Set(LONGLONG counter) {
  LockHolder hold(&lock);
  value = counter;
  blocked = false;
  moved.Set();
}

void HandCounter::Advance(LONGLONG ticks) {
  LockHolder hold(&lock);
  value += ticks;
  blocked = false;
  moved.Set();
}

LONGLONG HandCounter::Value() {
  LockHolder hold(&lock);
  return value;
}

bool HandCounter::Settle(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    {
      LockHolder hold(&lock);
      // The clock's wake is manual-reset: peeking leaves it as it is.
      if (blocked && waiterRead == value && WaitForSingleObject(wake, 0) == WAIT_TIMEOUT) {
        return true;
      }
    }
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
}

LONGLONG HandCounter::WaitingFor() {
  LockHolder hold(&lock);
  return until;
}

}  // namespace tacemo::testing
