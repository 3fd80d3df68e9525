#pragma once

#include <windows.h>

namespace tacemo {

// The counter a CounterClock runs on, and the wait of its advise thread: the
// performance counter in the module, a hand-driven one in tests. Any thread.
class CounterSource {
 public:
  // A wait with no counter bound.
  static constexpr LONGLONG kNoBound = 0x7fffffffffffffffLL;

  // Ticks per second, above 0; fixed.
  virtual LONGLONG Frequency() = 0;
  virtual LONGLONG Now() = 0;
  // Returns once wake is signalled or the counter has reached until (kNoBound:
  // wake only), or earlier: the caller looks again either way.
  virtual void WaitUntil(HANDLE wake, LONGLONG until) = 0;

 protected:
  ~CounterSource() = default;
};

// QueryPerformanceCounter and a timed wait; one for the process, never freed.
CounterSource* PerformanceCounter();

}  // namespace tacemo
