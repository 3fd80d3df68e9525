// Many files in one run: a report each in the list's order, --from lists,
// workers that isolate a crash or a hang, --jobs, and interruptions.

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

// A bad file in the middle fails the run with the first failure's code, and
// the files after it still play.
TEST_F(PlayToolTest, ManyFilesReportEachAndExitWithTheFirstFailure) {
  const std::wstring good = Wav(48000, 2, 16, 1000), other = Wav(8000, 1, 8, 500);
  const std::wstring noise = RandomBytes(L"noise.mp3", 40000);
  const std::wstring missing = TempPath(L"no-such-file.wav");
  const ToolRun run = Play({L"--json", L"--fast", good, noise, missing, other});
  EXPECT_EQ(kEndedEarly, run.exitCode) << Describe(run);
  const std::vector<ReportJson> reports = ReportLines(run);
  ExpectFileReports(reports, {{good, "complete", kComplete},
                              {noise, "ended-early", kEndedEarly},
                              {missing, "file-not-found", kFileNotFound},
                              {other, "complete", kComplete}});
  if (reports.size() != 5) return;
  const ReportJson& summary = reports.back();
  EXPECT_EQ(4, summary["files"].Number()) << run.out;
  EXPECT_EQ(2, summary["passed"].Number()) << run.out;
  EXPECT_EQ(1, summary["failed"]["8"].Number()) << run.out;
  EXPECT_EQ(1, summary["failed"]["3"].Number()) << run.out;
  EXPECT_EQ(2u, summary["failed"].MemberCount()) << run.out;
  EXPECT_EQ(kEndedEarly, summary["exitCode"].Number()) << run.out;
  EXPECT_FALSE(summary["interrupted"].Bool()) << run.out;
  double played = 0;
  for (size_t i = 0; i + 1 < reports.size(); ++i) played += reports[i]["played"].Number();
  EXPECT_NEAR(played, summary["mediaTime"].Number(), 0.01) << run.out;
  EXPECT_GT(summary["clockTime"].Number(), 0) << run.out;
  // One line for each failure, naming its file.
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(2u, errors.size()) << Describe(run);
  EXPECT_NE(std::string::npos, errors[0].find(Narrow(noise))) << errors[0];
  EXPECT_NE(std::string::npos, errors[1].find(Narrow(missing))) << errors[1];
}

TEST_F(PlayToolTest, ManyFilesWithoutJsonGiveALineEachAndTheSummary) {
  const std::wstring good = Wav(48000, 2, 16, 500), other = Wav(8000, 1, 8, 500);
  const std::wstring noise = RandomBytes(L"noise.mp3", 40000);
  const ToolRun run = Play({L"--fast", good, noise, other});
  EXPECT_EQ(kEndedEarly, run.exitCode) << Describe(run);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(4u, lines.size()) << Describe(run);
  EXPECT_EQ(0u, lines[0].rfind("ok ", 0)) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find(Narrow(good))) << lines[0];
  EXPECT_EQ(0u, lines[1].rfind("exit 8 ", 0)) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(Narrow(noise))) << lines[1];
  EXPECT_EQ(0u, lines[2].rfind("ok ", 0)) << lines[2];
  EXPECT_EQ(0u, lines[3].rfind("3 files: 2 passed, 1 failed (exit 8: 1); ", 0)) << lines[3];
}

// A list names files one a line, CRLF or LF, blank lines and the missing
// last line end forgiven; the command line's files come first.
TEST_F(PlayToolTest, FromPlaysEveryFileTheListNames) {
  const std::wstring first = Wav(48000, 2, 16, 500), second = Wav(8000, 1, 8, 500);
  const std::string list = "\r\n" + Narrow(first) + "\r\n\r\n  \n" + Narrow(second);
  const ScopedTempFile listFile(L"files.txt");
  {
    const HANDLE file = CreateFileW(listFile.Path().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, list.data(), static_cast<DWORD>(list.size()), &written, nullptr);
    CloseHandle(file);
  }
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
    std::string input;
    std::vector<FileReport> expected;
  };
  const Case cases[] = {
      {"ListFile",
       {L"--from", listFile.Path()},
       "",
       {{first, "complete", kComplete}, {second, "complete", kComplete}}},
      {"StandardInput",
       {L"--from", L"-"},
       list,
       {{first, "complete", kComplete}, {second, "complete", kComplete}}},
      {"FilesThenList",
       {second, L"--from", L"-"},
       list,
       {{second, "complete", kComplete},
        {first, "complete", kComplete},
        {second, "complete", kComplete}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> args = {L"--json", L"--fast"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunToolWithInput(BuildFile(L"tacemo-play.exe"), args, kRunLimitMs, c.input);
    EXPECT_EQ(kComplete, run.exitCode) << Describe(run);
    const std::vector<ReportJson> reports = ReportLines(run);
    ExpectFileReports(reports, c.expected);
    if (reports.empty()) continue;
    EXPECT_EQ(c.expected.size(), reports.back()["files"].Number()) << run.out;
    EXPECT_EQ(c.expected.size(), reports.back()["passed"].Number()) << run.out;
  }
}

TEST_F(PlayToolTest, FromAnUnusableListFailsClearly) {
  const ToolRun missing =
      Play({L"--json", L"--from", TempPath(L"no-such-list.txt"), Wav(48000, 2, 16, 500)});
  EXPECT_EQ(kFileNotFound, missing.exitCode) << Describe(missing);
  EXPECT_EQ("file-not-found", Report(missing)["result"].String());
  const ToolRun empty = RunToolWithInput(BuildFile(L"tacemo-play.exe"),
                                         {L"--json", L"--from", L"-"}, kRunLimitMs, "\r\n\n");
  ASSERT_NO_FATAL_FAILURE(ExpectOneError(empty, kUsage, {"names no file"}));
}

// Each file plays in a worker process, and the module given crashes the Nth
// time a worker creates the filter: the crash is that file's report, a fresh
// worker (whose count starts again) plays the next, and the summary follows.
// A worker also makes way for a fresh one after the worker-files hook's count,
// so that with a crash due at the third file none crashes.
TEST_F(PlayToolTest, WorkersIsolateACrashAndAreReplaced) {
  const std::wstring first = Wav(48000, 2, 16, 500), second = Wav(8000, 1, 8, 500);
  struct Case {
    const char* name;
    const wchar_t* faultAt;
    const wchar_t* hooks;
    std::vector<const char*> results;
  };
  const Case cases[] = {
      {"CrashRestartsTheWorker", L"2", L"", {"complete", "crashed", "complete", "crashed"}},
      {"FreshWorkerEveryTwoFiles",
       L"3",
       L"worker-files=2",
       {"complete", "complete", "complete", "complete", "complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTestHooks hooks(c.hooks);
    std::vector<std::wstring> args = {L"--json", L"--fast", L"--module",
                                      BuildFile(L"faulting_module.ax")};
    std::vector<FileReport> expected;
    for (size_t i = 0; i < c.results.size(); ++i) {
      const bool crashed = std::string(c.results[i]) == "crashed";
      expected.push_back({i % 2 == 0 ? first : second, c.results[i],
                          crashed ? static_cast<DWORD>(kCrashed) : kComplete});
      args.push_back(expected.back().file);
    }
    ASSERT_TRUE(SetEnvironmentVariableW(L"TACEMO_TEST_FAULT_AT", c.faultAt));
    const ToolRun run = Play(args);
    SetEnvironmentVariableW(L"TACEMO_TEST_FAULT_AT", nullptr);
    const std::vector<ReportJson> reports = ReportLines(run);
    ExpectFileReports(reports, expected);
    int crashes = 0;
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
      if (reports[i]["result"].String() != "crashed") continue;
      ++crashes;
      EXPECT_NE(std::string::npos, reports[i]["error"].String().find("faulting_module.ax+0x"))
          << run.out;
    }
    EXPECT_EQ(crashes == 0 ? kComplete : kCrashed, run.exitCode) << Describe(run);
    if (reports.empty()) continue;
    const ReportJson& summary = reports.back();
    EXPECT_EQ(c.results.size(), summary["files"].Number()) << run.out;
    EXPECT_EQ(c.results.size() - crashes, summary["passed"].Number()) << run.out;
    EXPECT_EQ(crashes, summary["failed"]["10"].Number()) << run.out;
  }
}

// Without --json the crashed file gets its line from the player, which the
// worker's crash line on standard error explains.
TEST_F(PlayToolTest, WithoutJsonACrashedFileHasItsLine) {
  const std::wstring good = Wav(48000, 2, 16, 500);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TACEMO_TEST_FAULT_AT", L"2"));
  const ToolRun run =
      Play({L"--fast", L"--module", BuildFile(L"faulting_module.ax"), good, good, good});
  SetEnvironmentVariableW(L"TACEMO_TEST_FAULT_AT", nullptr);
  EXPECT_EQ(kCrashed, run.exitCode) << Describe(run);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(4u, lines.size()) << Describe(run);
  EXPECT_EQ(0u, lines[0].rfind("ok ", 0)) << lines[0];
  EXPECT_EQ(0u, lines[1].rfind("exit 10 " + Narrow(good) + ": crashed: its worker crashed", 0))
      << lines[1];
  EXPECT_EQ(0u, lines[2].rfind("ok ", 0)) << lines[2];
  EXPECT_EQ(0u, lines[3].rfind("3 files: 2 passed, 1 failed (exit 10: 1); ", 0)) << lines[3];
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(1u, errors.size()) << Describe(run);
  EXPECT_NE(std::string::npos, errors[0].find("crashed: access violation")) << errors[0];
}

// A module that never returns hangs each file's graph: the watchdog ends
// each worker with its file's report, and the run goes on to the summary.
TEST_F(PlayToolTest, AHangCostsOnlyItsFile) {
  const std::wstring good = Wav(48000, 2, 16, 500);
  const ToolRun run = Play({L"--json", L"--fast", L"--timeout", L"0.5", L"--module",
                            BuildFile(L"hanging_module.ax"), good, good});
  EXPECT_EQ(kTimeout, run.exitCode) << Describe(run);
  const std::vector<ReportJson> reports = ReportLines(run);
  ExpectFileReports(reports, {{good, "timeout", kTimeout}, {good, "timeout", kTimeout}});
  if (reports.size() != 3) return;
  EXPECT_EQ(2, reports.back()["files"].Number()) << run.out;
  EXPECT_EQ(2, reports.back()["failed"]["7"].Number()) << run.out;
}

// --jobs plays files at once, yet the lines come in the list's order and the
// exit code is the first failure's in that order: the missing file fails at
// once, long before the damaged one listed before it has played.
TEST_F(PlayToolTest, JobsKeepTheListsOrder) {
  const std::wstring longer = Wav(48000, 2, 16, 30000), good = Wav(48000, 2, 16, 500);
  const std::wstring noise = RandomBytes(L"noise.mp3", 400000);
  const std::wstring missing = TempPath(L"no-such-file.wav");
  const std::vector<FileReport> expected = {{longer, "complete", kComplete},
                                            {noise, "ended-early", kEndedEarly},
                                            {missing, "file-not-found", kFileNotFound},
                                            {good, "complete", kComplete},
                                            {good, "complete", kComplete},
                                            {longer, "complete", kComplete},
                                            {good, "complete", kComplete}};
  for (const wchar_t* jobs : {L"1", L"3", L"8"}) {
    SCOPED_TRACE(Narrow(jobs) + " jobs");
    std::vector<std::wstring> args = {L"--json", L"--fast", L"--jobs", jobs};
    for (const FileReport& file : expected) args.push_back(file.file);
    const ToolRun run = Play(args);
    EXPECT_EQ(kEndedEarly, run.exitCode) << Describe(run);
    const std::vector<ReportJson> reports = ReportLines(run);
    ExpectFileReports(reports, expected);
    if (reports.size() != expected.size() + 1) continue;
    const ReportJson& summary = reports.back();
    EXPECT_EQ(7, summary["files"].Number()) << run.out;
    EXPECT_EQ(7, summary["listed"].Number()) << run.out;
    EXPECT_EQ(5, summary["passed"].Number()) << run.out;
    EXPECT_EQ(1, summary["failed"]["8"].Number()) << run.out;
    EXPECT_EQ(1, summary["failed"]["3"].Number()) << run.out;
    EXPECT_EQ(kEndedEarly, summary["exitCode"].Number()) << run.out;
    double played = 0;
    for (size_t i = 0; i + 1 < reports.size(); ++i) played += reports[i]["played"].Number();
    EXPECT_NEAR(played, summary["mediaTime"].Number(), 0.01) << run.out;
    const std::vector<std::string> errors = PlayerErrors(run);
    EXPECT_EQ(2u, errors.size()) << Describe(run);
  }
}

TEST_F(PlayToolTest, JobsTakeAWholeNumberFromOne) {
  const std::wstring good = Wav(48000, 2, 16, 500);
  for (const wchar_t* value : {L"0", L"-1", L"two", L"", L"1.5", L"65"}) {
    SCOPED_TRACE(Narrow(value));
    const ToolRun run = Play({L"--json", L"--jobs", value, good, good});
    ASSERT_NO_FATAL_FAILURE(ExpectOneError(run, kUsage, {"--jobs needs a whole number"}));
    EXPECT_EQ("usage", Report(run)["result"].String());
  }
}

// Ctrl-C while the second file plays: its report says so, the summary
// follows, and the third file never starts.
TEST_F(PlayToolTest, InterruptEndsManyFilesAfterTheCurrentReport) {
  const std::wstring first = Wav(48000, 2, 16, 300), second = Wav(48000, 2, 16, 20000);
  const ToolRun run = RunToolAndInterrupt(BuildFile(L"tacemo-play.exe"),
                                          {L"--json", first, second, first}, kRunLimitMs, "\n");
  ASSERT_TRUE(run.interruptSent) << Describe(run);
  ASSERT_EQ(kInterrupted, run.exitCode) << Describe(run);
  const std::vector<ReportJson> reports = ReportLines(run);
  ExpectFileReports(reports,
                    {{first, "complete", kComplete}, {second, "interrupted", kInterrupted}});
  if (reports.size() != 3) return;
  EXPECT_TRUE(reports.back()["interrupted"].Bool()) << run.out;
  EXPECT_EQ(kInterrupted, reports.back()["exitCode"].Number()) << run.out;
  EXPECT_EQ(2, reports.back()["files"].Number()) << run.out;
  EXPECT_EQ(3, reports.back()["listed"].Number()) << run.out;
}

// Ctrl-C with two files playing at once: both end, their reports say so, the
// files not yet started never start, and the summary follows.
TEST_F(PlayToolTest, InterruptStopsEveryWorker) {
  const std::wstring first = Wav(48000, 2, 16, 300), second = Wav(48000, 2, 16, 20000);
  const ToolRun run = RunToolAndInterrupt(
      BuildFile(L"tacemo-play.exe"), {L"--json", L"--jobs", L"2", first, second, second, second},
      kRunLimitMs, "\n");
  ASSERT_TRUE(run.interruptSent) << Describe(run);
  ASSERT_EQ(kInterrupted, run.exitCode) << Describe(run);
  const std::vector<ReportJson> reports = ReportLines(run);
  // The third file may have started before the interruption, the fourth not:
  // a worker takes a file only after the one before it ended.
  ASSERT_TRUE(reports.size() == 3 || reports.size() == 4) << run.out;
  EXPECT_EQ("complete", reports[0]["result"].String()) << run.out;
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i + 1));
    EXPECT_EQ(Narrow(second), reports[i]["file"].String());
    EXPECT_EQ("interrupted", reports[i]["result"].String()) << run.out;
  }
  const ReportJson& summary = reports.back();
  EXPECT_TRUE(summary["summary"].Bool()) << run.out;
  EXPECT_TRUE(summary["interrupted"].Bool()) << run.out;
  EXPECT_EQ(kInterrupted, summary["exitCode"].Number()) << run.out;
  EXPECT_EQ(reports.size() - 1, summary["files"].Number()) << run.out;
  EXPECT_EQ(4, summary["listed"].Number()) << run.out;
}

}  // namespace
}  // namespace tacemo::testing
