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

// Whether the calling thread lives in a single-threaded apartment: an STA
// (the main one too), or the neutral apartment entered from one. A thread in
// the multithreaded apartment, or outside COM, does not.
bool InSingleThreadedApartment();
// Its answer where ole32 has no CoGetApartmentType, the way documented
// before it: a thread of an STA cannot join the multithreaded apartment
// (RPC_E_CHANGED_MODE); any other may, and leaves it again.
bool SingleThreadedByJoining();

// Waits for event for at most timeoutMs as the calling thread's apartment
// requires. In a single-threaded apartment through CoWaitForMultipleHandles,
// which goes on delivering calls made into the apartment from other threads
// (and the window messages COM needs), so that a thread waiting for such a
// call to end gets it; elsewhere a plain wait. Returns WAIT_OBJECT_0,
// WAIT_TIMEOUT or WAIT_FAILED. The caller must hold no lock: calls into its
// apartment run during the wait, on this thread.
DWORD WaitInApartment(HANDLE event, DWORD timeoutMs);

}  // namespace tacemo
