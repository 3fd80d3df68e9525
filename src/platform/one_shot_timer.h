#pragma once

#include <windows.h>

#include <mmsystem.h>

namespace tacemo {

// Starts a multimedia timer with the arguments unchanged: the timer id, or 0
// when none was started (the platform allows only a few pending per process).
// The callback runs on the multimedia timer's thread.
inline UINT ArmOneShotTimer(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback,
                            DWORD_PTR userValue, UINT flags) {
  return timeSetEvent(delayMs, resolutionMs, callback, userValue, flags);
}

}  // namespace tacemo
