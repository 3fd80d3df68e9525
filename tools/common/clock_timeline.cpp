#include "clock_timeline.h"

namespace tacemo::tools {
HRESULT ClockTimeline::Calibrate(IReferenceClock* clock) {
  if (!clock) return E_POINTER;
  REFERENCE_TIME first = 0;
  HRESULT result = clock->GetTime(&first);
  if (FAILED(result)) return result;
  const LONGLONG giveUp = support::PreciseNow() + 50 * 10000;
  for (;;) {
    REFERENCE_TIME time = 0;
    // The clock first, then the counter: the step fell between the previous
    // counter reading and this one, a fraction of a microsecond apart.
    result = clock->GetTime(&time);
    const LONGLONG precise = support::PreciseNow();
    if (FAILED(result)) return result;
    if (time != first || precise > giveUp) {
      offset = time - precise;
      return S_OK;
    }
  }
}

}  // namespace tacemo::tools
