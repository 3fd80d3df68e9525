#pragma once

#include <windows.h>

#include <strmif.h>

#include "support/precise_clock.h"

namespace tacemo::tools {

// Maps performance-counter readings (support::PreciseNow) to a reference clock's time
// more finely than the clock's own steps. The platform's system clock moves in
// 1 ms steps, so reading it directly rounds every lateness to a whole
// millisecond. Calibrate waits for one step of the clock and notes where it
// fell on the counter; since both run at the same rate, the mapping holds for a
// round of measurements.
//
// Calibrate on one thread; ClockAt and Now from any thread afterwards.
class ClockTimeline {
 public:
  // Spins until the clock steps (at most a few milliseconds for the system
  // clock; gives up after 50 ms and maps without an edge).
  HRESULT Calibrate(IReferenceClock* clock);

  REFERENCE_TIME ClockAt(LONGLONG precise) const { return precise + offset; }
  REFERENCE_TIME Now() const { return ClockAt(support::PreciseNow()); }

 private:
  LONGLONG offset = 0;  // clock time minus counter time, at the calibrated edge
};

}  // namespace tacemo::tools
