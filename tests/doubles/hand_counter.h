#pragma once

#include <windows.h>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "platform/counter_source.h"
#include "platform/sync_event.h"

namespace tacemo::testing {

// A counter for one CounterClock that moves only when the test moves it. The
// clock's advise thread blocks in WaitUntil until the counter moves or the
// clock wakes it, whatever the bound; Settle waits until that thread has
// looked at the counter as it now stands and is blocked again, so that a test
// sees exactly what the clock fired at each counter value and which counter
// it waits for next.
//
// Threads: the test's (Set, Advance, Settle), the clock's advise thread
// (WaitUntil) and whoever calls the clock (Now). One lock, innermost.
class HandCounter final : public CounterSource {
 public:
  explicit HandCounter(LONGLONG frequency = 10000000, LONGLONG start = 1000000);
  ~HandCounter() = default;
  HandCounter(const HandCounter&) = delete;
  HandCounter& operator=(const HandCounter&) = delete;

  LONGLONG Frequency() override { return frequency; }
  LONGLONG Now() override EXCLUDES(lock);
  void WaitUntil(HANDLE wake, LONGLONG until) override EXCLUDES(lock);

  void Set(LONGLONG counter) EXCLUDES(lock);
  void Advance(LONGLONG ticks) EXCLUDES(lock);
  LONGLONG Value() EXCLUDES(lock);

  // True once the advise thread is blocked after a look at the counter as it
  // stands, with no wake of the clock's pending; false after timeoutMs.
  bool Settle(DWORD timeoutMs = 10000) EXCLUDES(lock);
  // The bound of the thread's blocked wait (kNoBound: none); after Settle.
  LONGLONG WaitingFor() EXCLUDES(lock);

 private:
  const LONGLONG frequency;
  SyncEvent moved{FALSE};  // auto-reset: set by Set and Advance for a blocked wait

  CriticalLock lock;
  LONGLONG value GUARDED_BY(lock);
  DWORD waiter GUARDED_BY(lock) = 0;          // the thread that waits: the clock's
  LONGLONG waiterRead GUARDED_BY(lock) = -1;  // the value that thread read last
  bool blocked GUARDED_BY(lock) = false;
  LONGLONG until GUARDED_BY(lock) = kNoBound;
  HANDLE wake GUARDED_BY(lock) = nullptr;  // not owned: the clock's, of the last wait
};

}  // namespace tacemo::testing
