// The tests' entry point. Under Wine the platform's own DLLs now and then
// crash while the process exits, after every test has passed and its result
// is written. The result is final by then, so the process ends without the
// platform's exit clean-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
