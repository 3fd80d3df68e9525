#pragma once

#include <windows.h>

#include "platform/counter_clock.h"

namespace tacemo {

// What tests see of a CounterClock beyond its interfaces.
class CounterClockTestAccess {
 public:
  static int PendingAdvises(CounterClock* clock) { return clock->PendingAdvises(); }
  static DWORD AdviseThreadId(CounterClock* clock) { return clock->AdviseThreadId(); }
};

}  // namespace tacemo
