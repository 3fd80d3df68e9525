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

#include <cstdio>
#include <gtest/gtest.h>

#include "exit_settle.h"

namespace {

// Read by scripts/common.sh: change both together.
constexpr char kEndLine[] = "tacemo-test: every test ended; exit status";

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
  tacemo::testing::SettleOtherThreads();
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
