// The tests' entry point.
//
// Under Wine the platform's own DLLs now and then crash while the process
// exits, after every test has passed and its result is written. The result is
// final by then, so the process ends without the platform's exit clean-up.
// A crash during a test ends the process at once with its code, instead of
// waiting in the crash debugger until the test times out.
//
// Once every test has ended the program prints kEndLine with its exit
// status, so that the runner (tacemo_test_exit_crashes, scripts/common.sh)
// can tell a process the platform killed after that line from a failure of
// ours. Both stay failures.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Read by scripts/common.sh: change both together.
constexpr char kEndLine[] = "tacemo-test: every test ended; exit status";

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

// testsEnded: every test ran to its result (not a crash in one, nor a listing).
[[noreturn]] void End(UINT status, bool testsEnded) {
  // One thread ends the process: a crash on another thread meanwhile waits
  // here to be suspended, rather than suspending the thread that ends it.
  static volatile LONG ending = 0;
  if (InterlockedExchange(&ending, 1) != 0) {
    for (;;) Sleep(INFINITE);
  }
  if (testsEnded) std::printf("\n%s %u\n", kEndLine, status);
  std::fflush(stdout);
  std::fflush(stderr);
  SettleOtherThreads();
  TerminateProcess(GetCurrentProcess(), status);
  for (;;) Sleep(INFINITE);
}

LONG WINAPI ReportAndEnd(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  std::fprintf(stderr, "\nunhandled exception 0x%08lx at %p\n",
               static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress);
  End(record->ExceptionCode, false);
}

}  // namespace

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportAndEnd);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  End(static_cast<UINT>(result), !GTEST_FLAG_GET(list_tests));
}
