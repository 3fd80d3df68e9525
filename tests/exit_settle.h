#pragma once

#include <windows.h>

namespace tacemo::testing {

// Suspends and reads every other thread of the process, so that ending it
// next does not trip Wine 8.0's 32-bit exit fault (exit_settle.cpp says
// how). For the tests' programs only: none of those threads runs again.
void SettleOtherThreads();

// Ends the process with status after settling its other threads; the
// buffered output is flushed first. For test programs whose result is final.
[[noreturn]] void EndSettled(UINT status);

}  // namespace tacemo::testing
