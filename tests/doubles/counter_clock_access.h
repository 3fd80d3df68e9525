#pragma once

#include <windows.h>

#include "platform/counter_clock.h"

namespace tacemo {

// What tests see of a CounterClock beyond its interfaces.
class CounterClockTestAccess {
 public:
  static int PendingAdvises(CounterClock* clock) { return clock->PendingAdvises(); }
  static DWORD AdviseThreadId(CounterClock* clock) { return clock->AdviseThreadId(); }
  // A handle on the clock's advise thread, opened while the clock lives (an
  // id may be taken again once its thread has gone); null when it cannot be
  // opened. The caller closes it.
  static HANDLE OpenAdviseThread(CounterClock* clock) {
    return OpenThread(SYNCHRONIZE, FALSE, clock->AdviseThreadId());
  }
};

}  // namespace tacemo
