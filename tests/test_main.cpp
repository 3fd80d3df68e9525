// The tests' entry point.
//
// Under Wine the platform's own DLLs now and then crash while the process
// exits, after every test has passed and its result is written. The result is
// final by then, so the process ends without the platform's exit clean-up.
// A crash during a test ends the process at once with its code, instead of
// waiting in the crash debugger until the test times out.
#include <windows.h>

#include <cstdio>
#include <gtest/gtest.h>

namespace {

LONG WINAPI ReportAndEnd(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  std::fprintf(stderr, "\nunhandled exception 0x%08lx at %p\n",
               static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress);
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportAndEnd);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
