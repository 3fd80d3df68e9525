#pragma once

#include <windows.h>

namespace tacemo {

// The "AMUnblock" window message number, registered on first need.
extern UINT UnblockMessageId;

// Waits for event (or secondEvent) for at most timeoutMs while the calling
// thread's sent messages keep being delivered: slices of at most 10 ms, woken
// early by a sent message, with window's messages of windowMessage dispatched
// when a window is given. The thread runs at THREAD_PRIORITY_HIGHEST while it
// pumps. After pumping with posted messages left in the queue, exactly one
// "AMUnblock" thread message is left to wake the caller's own message loop.
// Returns WAIT_OBJECT_0 (+1), WAIT_TIMEOUT, or MsgWaitForMultipleObjects' other
// results. The caller must hold no lock: window procedures run during the wait.
DWORD WaitPumpingMessages(HANDLE event, DWORD timeoutMs, HWND window, UINT windowMessage,
                          HANDLE secondEvent);

}  // namespace tacemo
