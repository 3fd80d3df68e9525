// The command line as the running player takes it: options that need the
// clock --fast removes, and the test hooks of TACEMO_PLAY_TEST.

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doubles/avi_file.h"
#include "play_tool_fixture.h"
#include "report_json.h"
#include "support/riff_bytes.h"
#include "support/wav_file.h"
#include "tool_process.h"

namespace tacemo::testing {
namespace {

// Each of these is measured against the clock --fast removes, wherever it
// stands on the command line.
TEST_F(PlayToolTest, FastRefusesOptionsThatNeedTheClock) {
  const std::wstring wav = Wav(48000, 2, 16, 500);
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
    const char* option;
  };
  const Case cases[] = {
      {"FailOnLate", {L"--fast", L"--fail-on-late"}, "--fail-on-late"},
      {"Pause", {L"--fast", L"--pause", L"1"}, "--pause"},
      {"Rate", {L"--fast", L"--rate", L"2"}, "--rate"},
      {"RateOfOneBeforeFast", {L"--rate", L"1", L"--fast"}, "--rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> args = c.args;
    args.insert(args.begin(), L"--json");
    args.push_back(wav);
    const ToolRun run = Play(args);
    ASSERT_NO_FATAL_FAILURE(ExpectOneError(run, kUsage, {c.option, "--fast"}));
    const ReportJson report = Report(run);
    EXPECT_EQ("usage", report["result"].String());
    EXPECT_EQ(kUsage, report["exitCode"].Number());
  }
}

// The test hooks are the environment's, not options: a malformed one, or one
// that needs the clock --fast removes, is a usage error naming the variable,
// and the command line no longer takes them.
TEST_F(PlayToolTest, TestHooksAreTheEnvironmentsAndAMalformedOneIsAUsageError) {
  const std::wstring wav = Wav(48000, 2, 16, 500);
  struct Case {
    const char* name;
    const wchar_t* hooks;
    std::vector<std::wstring> args;
    const char* said;
  };
  const Case cases[] = {
      {"NotAPair", L"bar-columns", {}, "TACEMO_PLAY_TEST: 'bar-columns' is not NAME=VALUE"},
      {"UnknownHook", L"bar-columns=80,colour=red", {}, "TACEMO_PLAY_TEST: no hook 'colour'"},
      {"NoColumns", L"bar-columns=0", {}, "bar-columns needs a whole number"},
      {"NegativeLateness", L"start-late=-1", {}, "start-late needs a time in seconds"},
      {"NoWorkerFiles", L"worker-files=x", {}, "worker-files needs a whole number"},
      {"StartLateWithFast", L"start-late=1", {L"--fast"}, "start-late needs the reference clock"},
      {"FlagOfOld", L"", {L"--test-bar-columns", L"80"}, "unknown option --test-bar-columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTestHooks hooks(c.hooks);
    std::vector<std::wstring> args = c.args;
    args.insert(args.begin(), L"--json");
    args.push_back(wav);
    const ToolRun run = Play(args);
    ASSERT_NO_FATAL_FAILURE(ExpectOneError(run, kUsage, {c.said}));
    EXPECT_EQ("usage", Report(run)["result"].String());
  }
}

}  // namespace
}  // namespace tacemo::testing
