#include "exit_settle.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tacemo::testing {

// When a 32-bit process ends, Wine 8.0 signals each of its other threads,
// and its handler faults on a thread that is still starting or already
// ending; the kernel then kills the process (SIGSEGV) although its tests are
// done. Under load GoogleTest's watcher thread, started by a test's first
// SCOPED_TRACE, may still be starting here. Wine answers GetThreadContext
// of a suspended thread only once the thread has finished starting, so every
// other thread is suspended and read first, again until no new one turns up.
// None of them runs again: the process is about to end.
void SettleOtherThreads() {
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  std::vector<DWORD> settled;
  for (bool found = true; found;) {
    found = false;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      const DWORD id = entry.th32ThreadID;
      if (entry.th32OwnerProcessID != process || id == self ||
          std::find(settled.begin(), settled.end(), id) != settled.end()) {
        continue;
      }
      settled.push_back(id);
      found = true;
      const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
      if (!thread) continue;  // already gone
      if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread, &context);
      }
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
  }
}

void EndSettled(UINT status) {
  std::fflush(stdout);
  std::fflush(stderr);
  SettleOtherThreads();
  TerminateProcess(GetCurrentProcess(), status);
  for (;;) Sleep(INFINITE);
}

}  // namespace tacemo::testing
