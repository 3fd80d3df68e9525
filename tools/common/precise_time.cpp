#include "precise_time.h"

namespace tacemo::tools {
namespace {

LONGLONG CounterFrequency() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  return frequency;
}

}  // namespace

LONGLONG PreciseNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const LONGLONG frequency = CounterFrequency();
  if (frequency == 10000000) return now.QuadPart;
  // Whole seconds and the remainder apart, so that the product cannot overflow.
  return now.QuadPart / frequency * 10000000 + now.QuadPart % frequency * 10000000 / frequency;
}

HRESULT ClockTimeline::Calibrate(IReferenceClock* clock) {
  if (!clock) return E_POINTER;
  REFERENCE_TIME first = 0;
  HRESULT result = clock->GetTime(&first);
  if (FAILED(result)) return result;
  const LONGLONG giveUp = PreciseNow() + 50 * 10000;
  for (;;) {
    REFERENCE_TIME time = 0;
    // The clock first, then the counter: the step fell between the previous
    // counter reading and this one, a fraction of a microsecond apart.
    result = clock->GetTime(&time);
    const LONGLONG precise = PreciseNow();
    if (FAILED(result)) return result;
    if (time != first || precise > giveUp) {
      offset = time - precise;
      return S_OK;
    }
  }
}

}  // namespace tacemo::tools
