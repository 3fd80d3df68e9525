#include "platform/counter_source.h"

namespace tacemo {

namespace {

class PerformanceCounterSource final : public CounterSource {
 public:
  LONGLONG Frequency() override {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
  }
  LONGLONG Now() override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
  }
  void WaitUntil(HANDLE wake, LONGLONG until) override {
    DWORD timeoutMs = INFINITE;
    if (until != kNoBound) {
      const LONGLONG ticks = until - Now();
      if (ticks <= 0) return;
      // Rounded up, so that the wait never ends short of until just to spin
      // again; an hour at most, then the caller looks again.
      const LONGLONG frequency = Frequency();
      const LONGLONG kMaxMs = 3600 * 1000;
      const LONGLONG ms =
          ticks / frequency >= kMaxMs / 1000 ? kMaxMs : (ticks * 1000 + frequency - 1) / frequency;
      timeoutMs = static_cast<DWORD>(ms);
    }
    WaitForSingleObject(wake, timeoutMs);
  }
};

}  // namespace

CounterSource* PerformanceCounter() {
  // Trivially destructible and stateless: safe to use from any thread at
  // any time, the process's end included.
  static PerformanceCounterSource source;
  return &source;
}

}  // namespace tacemo
