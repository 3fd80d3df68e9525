#pragma once

#include <windows.h>

namespace tacemo::testing {

// What the module under test asked of the multimedia timer, counted through
// its own import table (PatchImport): the timer resolution it raised and
// lowered, and the one-shot timers it tried to arm and was refused. The calls
// still reach the platform. Process-wide: every renderer of the module counts
// here.
struct TimerCounts {
  LONG beginPeriod;  // timeBeginPeriod calls
  LONG endPeriod;    // timeEndPeriod calls
  LONG unpairedEnd;  // timeEndPeriod calls with no raise of that period outstanding
  LONG armed;        // timeSetEvent calls that gave a timer
  LONG refused;      // timeSetEvent calls that gave 0 (the platform's limit)
};

// Hooks `module`'s imports of timeBeginPeriod, timeEndPeriod and timeSetEvent.
// Once per process, before the module's first renderer exists.
HRESULT WatchModuleTimers(HMODULE module);

TimerCounts ModuleTimerCounts();

// Raises of the resolution not yet lowered again: 0 whenever no renderer streams.
LONG RaisedPeriods();

}  // namespace tacemo::testing
