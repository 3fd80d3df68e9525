/*
 * Blocks a thread on event handles without starving the windows or COM calls that depend on that
 * thread. WaitInApartment asks InSingleThreadedApartment which kind of wait the thread needs, and
 * that test falls back on SingleThreadedByJoining when ole32 gives no usable answer.
 * WaitPumpingMessages works apart from COM: it alternates short waits with message peeks, then
 * restores the thread's priority and posts a wake-up message if posted ones remain queued.
 */
#include "platform/message_wait.h"

#include <objbase.h>

namespace tacemo {

UINT UnblockMessageId = 0;

namespace {

constexpr DWORD kLongestSliceMs = 10;

// Leaves one "AMUnblock" posted to the thread, removing any earlier copy.
void PostOneUnblockMessage() {
  // Two threads may both find 0 here; they store the same number, since the name alone determines
  // it for the session.
  if (UnblockMessageId == 0) UnblockMessageId = RegisterWindowMessageW(L"AMUnblock");
  if (UnblockMessageId != 0) {
    MSG message;
    // HWND -1 selects messages posted to the thread itself.
    while (PeekMessageW(&message, reinterpret_cast<HWND>(-1), UnblockMessageId, UnblockMessageId,
                        PM_REMOVE)) {
    }
  }
  PostThreadMessageW(GetCurrentThreadId(), UnblockMessageId, 0, 0);
}

using GetApartmentTypeFunction = HRESULT(WINAPI*)(APTTYPE*, APTTYPEQUALIFIER*);

// CoGetApartmentType where ole32 has it (Windows 7 and later, Wine); null
// otherwise. ole32 stays loaded: the module imports it.
GetApartmentTypeFunction FindGetApartmentType() {
  const HMODULE ole32 = GetModuleHandleW(L"ole32.dll");
  if (!ole32) return nullptr;
  return reinterpret_cast<GetApartmentTypeFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(ole32, "CoGetApartmentType")));
}

}  // namespace

bool InSingleThreadedApartment() {
  static const GetApartmentTypeFunction getApartmentType = FindGetApartmentType();
  if (getApartmentType) {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const HRESULT known = getApartmentType(&type, &qualifier);
    // Any failure other than this one falls through to the joining test.
    if (known == CO_E_NOTINITIALIZED) return false;
    if (known == S_OK) {
      if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return true;
      // The neutral apartment has no threads of its own, so the qualifier tells which kind of
      // thread has entered it.
      return type == APTTYPE_NA && (qualifier == APTTYPEQUALIFIER_NA_ON_STA ||
                                    qualifier == APTTYPEQUALIFIER_NA_ON_MAINSTA);
    }
  }
  return SingleThreadedByJoining();
}

bool SingleThreadedByJoining() {
  // S_FALSE, for a thread already in the multithreaded apartment, also counts as a join and needs
  // its own CoUninitialize.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(joined)) {
    CoUninitialize();
    return false;
  }
  return joined == RPC_E_CHANGED_MODE;
}

DWORD WaitInApartment(HANDLE event, DWORD timeoutMs) {
  if (!InSingleThreadedApartment()) return WaitForSingleObject(event, timeoutMs);
  DWORD index = 0;
  const HRESULT waited = CoWaitForMultipleHandles(0, timeoutMs, 1, &event, &index);
  if (waited == S_OK) return WAIT_OBJECT_0;
  if (waited == RPC_S_CALLPENDING) return WAIT_TIMEOUT;
  return WAIT_FAILED;
}

DWORD WaitPumpingMessages(HANDLE event, DWORD timeoutMs, HWND window, UINT windowMessage,
                          HANDLE secondEvent) {
  HANDLE handles[2] = {event, secondEvent};
  const DWORD count = secondEvent ? 2 : 1;
  DWORD remaining = timeoutMs;
  const bool timed = remaining != INFINITE && remaining != 0;
  DWORD lastTick = timed ? GetTickCount() : 0;

  // A handle already signalled returns here, before any message is dispatched or the priority
  // touched.
  DWORD result = WaitForMultipleObjects(count, handles, FALSE, 0);
  if (result < count) return result;

  const DWORD wakeMask = QS_SENDMESSAGE | (window ? QS_POSTMESSAGE : 0);
  bool pumped = false;
  int savedPriority = THREAD_PRIORITY_NORMAL;
  for (;;) {
    // With 25 ms left the slices are about 10, 10 and 5; only a timeout of the last, where slice
    // equals remaining, ends the wait. INFINITE is never reduced, so it never ends that way.
    const DWORD slice = remaining < kLongestSliceMs ? remaining : kLongestSliceMs;
    result = MsgWaitForMultipleObjects(count, handles, FALSE, slice, wakeMask);
    if (result == WAIT_TIMEOUT) {
      if (slice == remaining) break;
    } else if (result != WAIT_OBJECT_0 + count) {
      break;  // a handle, or a failure
    }

    MSG message;
    if (window) {
      while (PeekMessageW(&message, window, windowMessage, windowMessage, PM_REMOVE)) {
        DispatchMessageW(&message);
      }
    }
    // Delivers messages sent from other threads; posted ones stay queued.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);

    if (timed) {
      const DWORD now = GetTickCount();
      const DWORD elapsed = now - lastTick;  // unsigned: the tick wrap is harmless
      remaining = elapsed > remaining ? 0 : remaining - elapsed;
      lastTick = now;
    }
    if (!pumped) {
      savedPriority = GetThreadPriority(GetCurrentThread());
      if (static_cast<DWORD>(savedPriority) < THREAD_PRIORITY_HIGHEST) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
      }
      pumped = true;
    }
    // A window procedure run above may have signalled a handle; this sees it without another
    // slice.
    result = WaitForMultipleObjects(count, handles, FALSE, 0);
    if (result < count) break;
  }

  if (pumped) {
    SetThreadPriority(GetCurrentThread(), savedPriority);
    // The high word tells what is queued now. The peeks have already marked those messages as
    // seen, so a later wait for new input could sleep past them without a fresh post.
    if (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) PostOneUnblockMessage();
  }
  return result;
}

}  // namespace tacemo
