#pragma once

#include <windows.h>

namespace tacemo::support {

// Milliseconds from a monotonic high-resolution counter, for elapsed-time bounds.
double NowMs();

// The same counter in 100 ns units, the unit of REFERENCE_TIME, so that counter
// readings and clock times subtract directly. Any thread.
LONGLONG PreciseNow();

}  // namespace tacemo::support
