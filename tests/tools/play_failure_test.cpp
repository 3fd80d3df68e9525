// How the player fails: each failure its own exit code and one line, the
// report of a graph with no audio, an interruption, a crash, and the module
// unregistered or loaded from a path past MAX_PATH.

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

// Paths a failure case may use; made by the fixture.
struct Inputs {
  std::wstring missingFile;
  std::wstring directory;
  std::wstring textFile;
  std::wstring emptyFile;
  std::wstring shortWav;  // 1 s
  std::wstring longWav;   // 5 s
  std::wstring systemComServer;
  std::wstring systemDll;                // a DLL that is no COM server
  std::wstring otherArchitectureModule;  // empty when that build is absent
  std::wstring hangingModule;            // DllGetClassObject never returns
  std::wstring faultingModule;           // DllGetClassObject crashes in a thread of its own
  std::wstring videoOnlyAvi;
  std::wstring twoAudioAvi;
  std::wstring imaAdpcmWav;
};

struct FailureCase {
  const char* name;
  std::vector<std::wstring> (*args)(const Inputs& inputs);
  DWORD exitCode;
  const char* message;  // part of the one line on standard error
  bool report;          // --json still reports
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PlayFailureTest : public PlayToolTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  Inputs MakeInputs() {
    Inputs inputs;
    inputs.missingFile = TempPath(L"no-such-file.wav");
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    inputs.directory = temp;
    inputs.textFile = TextFile("This is a text file, not media.\r\n");
    inputs.emptyFile = TextFile("");
    inputs.shortWav = Wav(48000, 2, 16, 1000);
    inputs.longWav = Wav(48000, 2, 16, 5000);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    inputs.systemComServer = std::wstring(system) + L"\\quartz.dll";
    inputs.systemDll = std::wstring(system) + L"\\version.dll";
    const std::wstring other =
        BuildFile(sizeof(void*) == 8 ? L"..\\x86\\Tacemo.ax" : L"..\\x64\\Tacemo.ax");
    if (GetFileAttributesW(other.c_str()) != INVALID_FILE_ATTRIBUTES) {
      inputs.otherArchitectureModule = other;
    }
    inputs.hangingModule = BuildFile(L"hanging_module.ax");
    inputs.faultingModule = BuildFile(L"faulting_module.ax");
    inputs.videoOnlyAvi = Avi({true, 0, 1000, {}});
    inputs.twoAudioAvi = Avi({false, 2, 1000, {}});
    inputs.imaAdpcmWav = ImaAdpcmWav();
    return inputs;
  }
};

// Each failure ends with its own exit code and one line that says what is
// wrong, promptly, and never a hang.
TEST_P(PlayFailureTest, ExitsWithItsOwnCodeAndOneLine) {
  const FailureCase& c = GetParam();
  std::vector<std::wstring> args = c.args(MakeInputs());
  if (args.empty()) GTEST_SKIP() << "needs a file this build does not have";
  args.insert(args.begin(), L"--json");
  const ToolRun run = Play(args);
  ASSERT_FALSE(run.timedOut) << Describe(run);
  ASSERT_NO_FATAL_FAILURE(ExpectOneError(run, c.exitCode, {c.message}));
  const std::vector<std::string> errors = PlayerErrors(run);
  if (c.report) {
    const ReportJson report = Report(run);
    EXPECT_EQ(c.exitCode, report["exitCode"].Number());
    ASSERT_TRUE(HasMember(report, "error", ReportJson::Kind::kString)) << run.out;
    EXPECT_EQ(errors[0], "tacemo-play: " + report["error"].String());
    // A graph that was built is reported, however the run failed.
    if (c.exitCode == kNoAudioPath) {
      bool filterListed = false;
      for (const ReportJson& filter : report["filters"].Items()) {
        filterListed = filterListed || filter["name"].String() == kFilterName;
      }
      EXPECT_TRUE(filterListed) << run.out;
    }
  } else {
    EXPECT_EQ("", run.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile", [](const Inputs& in) { return std::vector{in.missingFile}; },
                    kFileNotFound, "file not found", true},
        FailureCase{"Directory", [](const Inputs& in) { return std::vector{in.directory}; },
                    kFileNotFound, "directory", true},
        FailureCase{"TextFile", [](const Inputs& in) { return std::vector{in.textFile}; },
                    kNoAudioPath, "no PCM audio path", true},
        FailureCase{"EmptyFile", [](const Inputs& in) { return std::vector{in.emptyFile}; },
                    kNoAudioPath, "no PCM audio path", true},
        // The parser takes it, then has no type to offer: no decoder follows.
        FailureCase{"ImaAdpcmWav", [](const Inputs& in) { return std::vector{in.imaAdpcmWav}; },
                    kNoAudioPath, "took the file but offers its stream in no media type", true},
        FailureCase{"VideoOnly", [](const Inputs& in) { return std::vector{in.videoOnlyAvi}; },
                    kNoAudioPath, "no audio stream", true},
        FailureCase{"StreamBeyondTheFile",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--stream", L"3", in.twoAudioAvi};
                    },
                    kUsage, "the file has 2 audio streams", true},
        FailureCase{"StreamZero",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--stream", L"0", in.twoAudioAvi};
                    },
                    kUsage, "--stream needs an audio stream number", true},
        // A crash in any thread is reported as one, not as the low byte of
        // its status, with the report of what was known before it.
        FailureCase{"ModuleThatCrashes",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--module", in.faultingModule, in.shortWav};
                    },
                    kCrashed, "crashed: access violation 0xC0000005 at faulting_module.ax+0x",
                    true},
        FailureCase{"UnknownOption",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--bogus", in.shortWav};
                    },
                    kUsage, "unknown option --bogus", true},
        FailureCase{"NegativeRate",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--rate", L"-1", in.shortWav};
                    },
                    kUsage, "--rate needs a factor above 0", true},
        FailureCase{"OtherArchitecture",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{
                          L"--arch", sizeof(void*) == 8 ? L"x86" : L"x64", in.shortWav};
                    },
                    kUsage, "player; run build/", true},
        FailureCase{"LoopZero",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--loop", L"0", in.shortWav};
                    },
                    kUsage, "--loop", true},
        FailureCase{
            "StopBeforeStart",
            [](const Inputs& in) {
              return std::vector<std::wstring>{L"--start", L"0.8", L"--stop", L"0.2", in.shortWav};
            },
            kUsage, "--stop must come after --start", true},
        FailureCase{"StartBeyondTheEnd",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--start", L"5", in.shortWav};
                    },
                    kUsage, "beyond the end", true},
        FailureCase{"ModuleMissing",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--module", in.missingFile, in.shortWav};
                    },
                    kModuleUnusable, "does not exist", true},
        FailureCase{"ModuleNotADll",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--module", in.textFile, in.shortWav};
                    },
                    kModuleUnusable, "does not load", true},
        FailureCase{
            "ModuleWithoutTheFilter",
            [](const Inputs& in) {
              return std::vector<std::wstring>{L"--module", in.systemComServer, in.shortWav};
            },
            kModuleUnusable, "does not provide Velostra Tacemo", true},
        FailureCase{"ModuleThatIsNoComServer",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--module", in.systemDll, in.shortWav};
                    },
                    kModuleUnusable, "is not a COM server (no DllGetClassObject)", true},
        FailureCase{"ModuleOfTheOtherArchitecture",
                    [](const Inputs& in) {
                      if (in.otherArchitectureModule.empty()) return std::vector<std::wstring>{};
                      return std::vector<std::wstring>{L"--module", in.otherArchitectureModule,
                                                       in.shortWav};
                    },
                    kModuleUnusable, "does not load", true},
        // The graceful time-out cannot act while the module blocks the player:
        // the watchdog ends it.
        FailureCase{"ModuleThatNeverReturns",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--timeout", L"0.5", L"--module",
                                                       in.hangingModule, in.shortWav};
                    },
                    kTimeout, "stopped responding", true},
        FailureCase{"TimeOut",
                    [](const Inputs& in) {
                      return std::vector<std::wstring>{L"--timeout", L"0.5", in.longWav};
                    },
                    kTimeout, "timed out", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The video-only file's report shows what the graph held: its source, the
// parser and the idle filter, with the stream it left alone.
TEST_F(PlayToolTest, NoAudioReportListsTheGraphAndTheStreamsLeftAlone) {
  const ToolRun run = Play({L"--json", Avi({true, 0, 1000, {}})});
  ASSERT_EQ(kNoAudioPath, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  std::vector<std::string> names;
  for (const ReportJson& filter : report["filters"].Items())
    names.push_back(filter["name"].String());
  EXPECT_EQ(3u, names.size()) << run.out;  // the source, the parser, Velostra Tacemo
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Source")) << run.out;
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), kFilterName)) << run.out;
  EXPECT_EQ(0, report["audioStreams"].Number()) << run.out;
  ASSERT_EQ(1u, report["skippedStreams"].Items().size()) << run.out;
  EXPECT_EQ("video", report["skippedStreams"].Items()[0]["kind"].String()) << run.out;
}

// Ctrl-Break from the console, in the player's own group: the handler stops
// the graph, and the player reports and cleans up as for any failure.
// The bar on standard output says when the graph runs; the report follows it
// on the last line.
TEST_F(PlayToolTest, ConsoleInterruptStopsReportsAndRemovesTheTone) {
  const ScopedTestHooks hooks(L"bar-columns=80");
  const ToolRun run =
      RunToolAndInterrupt(BuildFile(L"tacemo-play.exe"), {L"--json"}, kRunLimitMs, "\r[");
  ASSERT_TRUE(run.interruptSent) << Describe(run);
  ASSERT_EQ(kInterrupted, run.exitCode) << Describe(run);
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(1u, errors.size()) << Describe(run);
  double at = -1, of = -1;
  ASSERT_EQ(2, sscanf(errors[0].c_str(), "tacemo-play: interrupted at %lf s of %lf s", &at, &of))
      << errors[0];
  EXPECT_GE(at, 0);
  EXPECT_LT(at, 3.0);  // before the tone's end
  EXPECT_DOUBLE_EQ(3.0, of);

  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty()) << Describe(run);
  ReportJson report;
  ASSERT_TRUE(ReportJson::Parse(lines.back(), &report)) << Describe(run);
  EXPECT_EQ("interrupted", report["result"].String());
  EXPECT_EQ(130, report["exitCode"].Number());
  EXPECT_EQ(errors[0], "tacemo-play: " + report["error"].String());
  EXPECT_FALSE(report["filters"].Items().empty()) << lines.back();
  ASSERT_TRUE(HasMember(report, "file", ReportJson::Kind::kString)) << lines.back();
  ASSERT_TRUE(report["builtInTone"].Bool()) << lines.back();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Widen(report["file"].String()).c_str()))
      << "the tone was left behind";
}

// A crash writes what was known and deletes the built-in tone: only the
// crash filter still runs, on the faulting thread.
TEST_F(PlayToolTest, CrashReportsAndRemovesTheTone) {
  const ToolRun run = Play({L"--json", L"--module", BuildFile(L"faulting_module.ax")});
  ASSERT_EQ(kCrashed, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  EXPECT_EQ("crashed", report["result"].String());
  EXPECT_EQ(10, report["exitCode"].Number());
  EXPECT_NE(std::string::npos, report["error"].String().find("faulting_module.ax+0x")) << run.out;
  ASSERT_TRUE(report["builtInTone"].Bool()) << run.out;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Widen(report["file"].String()).c_str()))
      << "the tone was left behind";
}

// Restores the registration the other tests expect, however the test ends.
class ScopedUnregistration {
 public:
  ScopedUnregistration() : result(CallModuleExport("DllUnregisterServer")) {}
  ~ScopedUnregistration() { CallModuleExport("DllRegisterServer"); }
  HRESULT Result() const { return result; }

 private:
  const HRESULT result;
};

TEST_F(PlayToolTest, UnregisteredModuleFailsThroughComAndPlaysFromItsFile) {
  const std::wstring wav = Wav(48000, 2, 16, 1000);
  const ScopedUnregistration unregistered;
  ASSERT_EQ(S_OK, unregistered.Result());

  const ToolRun viaCom = Play({wav});
  ASSERT_NO_FATAL_FAILURE(ExpectOneError(viaCom, kModuleUnusable, {"not registered"}));

  const std::wstring module = BuildFile(L"Tacemo.ax");
  const ToolRun direct = Play({L"--json", L"--module", module, wav});
  ASSERT_EQ(kComplete, direct.exitCode) << Describe(direct);
  const ReportJson report = Report(direct);
  EXPECT_EQ("file", report["module"]["source"].String());
  EXPECT_EQ(Narrow(module), report["module"]["path"].String());
  EXPECT_NEAR(1.0, report["played"].Number(), 0.02);
}

// A copy of the module in folders whose path runs past MAX_PATH; removed with
// them when the test ends.
class LongPathModule {
 public:
  LongPathModule() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder(temp, length);
    folder += L"tacemo-long-" + std::to_wstring(GetCurrentProcessId());
    for (int i = 0; folder.size() < 2 * MAX_PATH; ++i) {
      if (i > 0) folder += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + i));
      if (!CreateDirectoryW(folder.c_str(), nullptr)) return;
      folders.push_back(folder);
    }
    const std::wstring copy = folder + L"\\Tacemo.ax";
    if (CopyFileW(BuildFile(L"Tacemo.ax").c_str(), copy.c_str(), TRUE)) path = copy;
  }
  ~LongPathModule() {
    if (!path.empty()) DeleteFileW(path.c_str());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      RemoveDirectoryW(folder->c_str());
    }
  }
  LongPathModule(const LongPathModule&) = delete;
  LongPathModule& operator=(const LongPathModule&) = delete;

  // Empty when the platform made no such path.
  const std::wstring& Path() const { return path; }

 private:
  std::vector<std::wstring> folders;
  std::wstring path;
};

// --module takes a path as long as the module's own: past MAX_PATH, the
// loader, the full path and the report keep it whole.
TEST_F(PlayToolTest, ModuleAtAPathBeyondMaxPathLoadsAndIsReported) {
  const LongPathModule module;
  ASSERT_FALSE(module.Path().empty()) << "no folder path past MAX_PATH: " << GetLastError();
  ASSERT_GT(module.Path().size(), static_cast<size_t>(MAX_PATH));
  const ToolRun run = Play({L"--json", L"--module", module.Path(), Wav(48000, 2, 16, 500)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  EXPECT_EQ("file", report["module"]["source"].String());
  EXPECT_EQ(Narrow(module.Path()), report["module"]["path"].String());
  EXPECT_NEAR(0.5, report["played"].Number(), 0.02);
}

}  // namespace
}  // namespace tacemo::testing
