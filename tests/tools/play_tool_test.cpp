// Drives build/<arch>/tacemo-play.exe as a user does: a new process, real
// files, the real graph manager, the module registered or not.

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
#include "doubles/riff_bytes.h"
#include "doubles/wav_file.h"
#include "report_json.h"
#include "tool_process.h"

namespace tacemo::testing {
namespace {

// The exit codes users see (tacemo-play --help).
enum PlayerExit : DWORD {
  kComplete = 0,
  kUsage = 2,
  kFileNotFound = 3,
  kNoAudioPath = 4,
  kModuleUnusable = 5,
  kTimeout = 7,
  kEndedEarly = 8,
  kLate = 9,
  kCrashed = 10,
  kOutputFailed = 11,
  kInterrupted = 130,
};

// Far beyond any run here: a player that hangs fails its test instead of
// stalling the whole suite.
constexpr DWORD kRunLimitMs = 60000;
constexpr char kFilterName[] = "Velostra Tacemo";
constexpr char kFilterClassId[] = "{5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}";

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

ToolRun Play(const std::vector<std::wstring>& args) {
  return RunTool(BuildFile(L"tacemo-play.exe"), args, kRunLimitMs);
}

// TACEMO_PLAY_TEST, the player's test hooks ("bar-columns=80,..."), for the
// players this test starts while it lives.
class ScopedTestHooks {
 public:
  explicit ScopedTestHooks(const wchar_t* hooks) {
    SetEnvironmentVariableW(L"TACEMO_PLAY_TEST", hooks);
  }
  ~ScopedTestHooks() { SetEnvironmentVariableW(L"TACEMO_PLAY_TEST", nullptr); }
  ScopedTestHooks(const ScopedTestHooks&) = delete;
  ScopedTestHooks& operator=(const ScopedTestHooks&) = delete;
};

std::string Describe(const ToolRun& run) {
  return "exit " + std::to_string(run.exitCode) + (run.timedOut ? " (timed out)" : "") +
         "\n--- stdout:\n" + run.out + "\n--- stderr:\n" + run.err;
}

// The player's own lines on standard error; Wine's GStreamer and audio
// drivers may add theirs.
std::vector<std::string> PlayerErrors(const ToolRun& run) {
  std::vector<std::string> errors;
  for (const std::string& line : Lines(run.err)) {
    if (line.rfind("tacemo-play:", 0) == 0) errors.push_back(line);
  }
  return errors;
}

ReportJson Report(const ToolRun& run) {
  ReportJson report;
  EXPECT_TRUE(ReportJson::Parse(run.out, &report)) << "not one JSON document:\n" << Describe(run);
  return report;
}

// A member the test goes on to read: absent, it would read as null, 0 or "",
// which some checks would take for a pass.
::testing::AssertionResult HasMember(const ReportJson& object, const char* key,
                                     ReportJson::Kind kind) {
  if (!object.Has(key)) return ::testing::AssertionFailure() << "no \"" << key << "\"";
  if (object[key].GetKind() != kind) {
    return ::testing::AssertionFailure() << "\"" << key << "\" is of another kind";
  }
  return ::testing::AssertionSuccess();
}

bool HasEvent(const ReportJson& report, const char* name) {
  for (const ReportJson& event : report["events"].Items()) {
    if (event["name"].String() == name) return true;
  }
  return false;
}

HRESULT CallModuleExport(const char* name) {
  const HMODULE module = LoadLibraryW(BuildFile(L"Tacemo.ax").c_str());
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  using Export = HRESULT(STDAPICALLTYPE*)();
  const auto call =
      reinterpret_cast<Export>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  const HRESULT result = call != nullptr ? call() : E_NOINTERFACE;
  FreeLibrary(module);
  return result;
}

// Registration is what the player finds through COM; every test states the
// registration it needs, since other test programs change it too (they hold
// the same registry lock).
class PlayToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_EQ(S_OK, CallModuleExport("DllRegisterServer"));
  }
  void TearDown() override { CoUninitialize(); }

  // A PCM WAV of a tone that lives as long as the test.
  std::wstring Wav(DWORD sampleRate, WORD channels, WORD bits, DWORD durationMs) {
    files.push_back(std::make_unique<ScopedTempFile>(L"play.wav"));
    const std::wstring& path = files.back()->Path();
    EXPECT_EQ(S_OK, WritePcmWav(path, sampleRate, channels, bits, durationMs));
    return path;
  }

  // An AVI of the layout that lives as long as the test.
  std::wstring Avi(const AviLayout& layout) {
    files.push_back(std::make_unique<ScopedTempFile>(L"play.avi"));
    const std::wstring& path = files.back()->Path();
    EXPECT_EQ(S_OK, WriteAvi(path, layout));
    return path;
  }

  // Bytes of a fixed pseudo-random sequence under a media file's name.
  std::wstring RandomBytes(const wchar_t* name, size_t size) {
    files.push_back(std::make_unique<ScopedTempFile>(name));
    const std::wstring& path = files.back()->Path();
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
  }

  // A WAV of a compressed format (its WAVEFORMATEX given whole) whose data
  // are bytes of a fixed pseudo-random sequence.
  std::wstring CompressedWav(const wchar_t* name, const RiffBytes& format) {
    files.push_back(std::make_unique<ScopedTempFile>(name));
    const std::wstring& path = files.back()->Path();
    RiffBytes data(20480);
    uint32_t state = 1;
    for (BYTE& byte : data) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<BYTE>(state >> 24);
    }
    RiffBytes body;
    PutTag(&body, "WAVE");
    PutChunk(&body, "fmt ", format);
    PutChunk(&body, "data", data);
    RiffBytes file;
    PutChunk(&file, "RIFF", body);
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, handle);
    DWORD written = 0;
    WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(handle);
    return path;
  }

  // MPEG layer 3 in a WAV (tag 0x55), its data no MP3 frames.
  std::wstring Mp3InWav() {
    RiffBytes format;  // MPEGLAYER3WAVEFORMAT
    for (const auto& [value, bytes] :
         std::vector<std::pair<uint32_t, int>>{{0x55, 2},
                                               {2, 2},
                                               {44100, 4},
                                               {16000, 4},
                                               {1, 2},
                                               {0, 2},
                                               {12, 2},
                                               {1, 2},      // MPEGLAYER3_ID_MPEG
                                               {2, 4},      // MPEGLAYER3_FLAG_PADDING_OFF
                                               {418, 2},    // block size
                                               {1, 2},      // frames per block
                                               {1393, 2}})  // codec delay
      PutLittleEndian(&format, value, bytes);
    return CompressedWav(L"mp3-in.wav", format);
  }

  // IMA ADPCM (tag 0x11), mono 8 kHz, 256-byte blocks.
  std::wstring ImaAdpcmWav() {
    RiffBytes format;  // IMAADPCMWAVEFORMAT
    for (const auto& [value, bytes] : std::vector<std::pair<uint32_t, int>>{
             {0x11, 2}, {1, 2}, {8000, 4}, {4055, 4}, {256, 2}, {4, 2}, {2, 2}, {505, 2}})
      PutLittleEndian(&format, value, bytes);
    return CompressedWav(L"ima-adpcm.wav", format);
  }

  std::wstring TextFile(const char* contents) {
    files.push_back(std::make_unique<ScopedTempFile>(L"not-audio.txt"));
    const std::wstring& path = files.back()->Path();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, contents, static_cast<DWORD>(strlen(contents)), &written, nullptr);
    CloseHandle(file);
    return path;
  }

 private:
  std::vector<std::unique_ptr<ScopedTempFile>> files;
};

struct WavCase {
  const char* name;
  DWORD sampleRate;
  WORD channels;
  WORD bits;
  DWORD durationMs;
};

void PrintTo(const WavCase& c, std::ostream* out) { *out << c.name; }

class PlayWavTest : public PlayToolTest, public ::testing::WithParamInterface<WavCase> {};

// The whole main path: the graph builder picks the filter for the file's PCM,
// the renderer paces the stream to the clock and EC_COMPLETE ends the run.
TEST_P(PlayWavTest, PlaysToCompletionPacedToTheClock) {
  const WavCase& c = GetParam();
  const double seconds = c.durationMs / 1000.0;
  const ToolRun run = Play({L"--json", Wav(c.sampleRate, c.channels, c.bits, c.durationMs)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  EXPECT_TRUE(PlayerErrors(run).empty()) << Describe(run);

  const ReportJson report = Report(run);
  EXPECT_EQ("complete", report["result"].String());
  EXPECT_EQ("registered", report["module"]["source"].String());
  EXPECT_NEAR(seconds, report["mediaDuration"].Number(), 0.02);
  EXPECT_NEAR(seconds, report["played"].Number(), 0.02);
  // Released samples unpaced would finish at once; a stall would run long.
  EXPECT_GE(report["clockTime"].Number(), 0.9 * seconds) << run.out;
  EXPECT_LE(report["clockTime"].Number(), seconds + 5) << run.out;
  ASSERT_FALSE(report["completeLateMs"].IsNull()) << run.out;
  EXPECT_GT(report["completeLateMs"].Number(), -100) << run.out;
  EXPECT_TRUE(HasEvent(report, "EC_COMPLETE")) << run.out;

  bool filterListed = false;
  for (const ReportJson& filter : report["filters"].Items()) {
    if (filter["name"].String() == kFilterName) {
      filterListed = true;
      EXPECT_EQ(kFilterClassId, filter["clsid"].String());
    }
  }
  EXPECT_TRUE(filterListed) << run.out;
  const std::vector<ReportJson>& path = report["audioPath"].Items();
  ASSERT_GE(path.size(), 2u) << run.out;
  EXPECT_EQ(kFilterName, path.back().String());

  // What the filter itself says it consumed: the whole file, nothing more.
  ASSERT_TRUE(HasMember(report, "samplesRendered", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_GT(report["samplesRendered"].Number(), 0) << run.out;
  ASSERT_EQ(1u, report["audioPaths"].Items().size()) << run.out;
  const ReportJson& stream = report["audioPaths"].Items()[0]["stream"];
  ASSERT_TRUE(HasMember(stream, "bytesConsumed", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_EQ(PcmDataBytes(c.sampleRate, c.channels, c.bits, c.durationMs),
            stream["bytesConsumed"].Number())
      << run.out;
  EXPECT_NEAR(seconds, stream["mediaTimeCovered"].Number(), 0.002) << run.out;
  EXPECT_EQ(report["samplesRendered"].Number(), stream["samplesRendered"].Number()) << run.out;
  EXPECT_EQ(1, stream["completeCount"].Number()) << run.out;

  const ReportJson& type = report["mediaType"];
  EXPECT_EQ("MEDIATYPE_Audio", type["majorTypeName"].String());
  EXPECT_EQ("MEDIASUBTYPE_PCM", type["subTypeName"].String());
  EXPECT_EQ(c.sampleRate, type["samplesPerSec"].Number());
  EXPECT_EQ(c.channels, type["channels"].Number());
  EXPECT_EQ(c.bits, type["bitsPerSample"].Number());
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayWavTest,
                         ::testing::Values(WavCase{"Stereo48kHz16Bit", 48000, 2, 16, 1500},
                                           WavCase{"Mono8kHz8Bit", 8000, 1, 8, 1000},
                                           WavCase{"Stereo44kHz24Bit", 44100, 2, 24, 1000}),
                         [](const ::testing::TestParamInfo<WavCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PlayToolTest, SeekBeforeRunShortensTheRun) {
  const ToolRun run = Play({L"--json", L"--start", L"1", L"--stop", L"2", Wav(48000, 2, 16, 3000)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  EXPECT_NEAR(3.0, report["mediaDuration"].Number(), 0.02);
  EXPECT_NEAR(1.0, report["start"].Number(), 0.001);
  EXPECT_NEAR(2.0, report["stop"].Number(), 0.001);
  EXPECT_NEAR(1.0, report["played"].Number(), 0.02);
  // One second of media, not three: the seek reached the source.
  EXPECT_GE(report["clockTime"].Number(), 0.9) << run.out;
  EXPECT_LT(report["clockTime"].Number(), 2.5) << run.out;
}

TEST_F(PlayToolTest, PauseInTheMiddleCompletesAndHoldsThePosition) {
  const ToolRun run = Play({L"--json", L"--pause", L"0.5", Wav(48000, 2, 16, 2000)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  const ReportJson& pause = report["pause"];
  ASSERT_TRUE(pause["done"].Bool()) << run.out;
  EXPECT_TRUE(pause["positionHeld"].Bool()) << run.out;
  EXPECT_NEAR(1.0, pause["positionBefore"].Number(), 0.25) << run.out;  // halfway
  EXPECT_GE(pause["paused"].Number(), 0.5);
  ASSERT_TRUE(HasMember(pause, "completeMs", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_LT(pause["completeMs"].Number(), 2000);
  EXPECT_NEAR(2.0, report["played"].Number(), 0.02);
  EXPECT_GE(report["clockTime"].Number(), 0.9 * 2.0 + 0.5) << run.out;
}

TEST_F(PlayToolTest, LoopPlaysTheRangeAgainToEachEcComplete) {
  const ToolRun run = Play({L"--json", L"--loop", L"2", Wav(48000, 2, 16, 1000)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  const std::vector<ReportJson>& passes = report["passes"].Items();
  ASSERT_EQ(2u, passes.size()) << run.out;
  for (const ReportJson& pass : passes) {
    EXPECT_TRUE(pass["complete"].Bool()) << run.out;
    EXPECT_GE(pass["clockTime"].Number(), 0.9) << run.out;
  }
  EXPECT_NEAR(2.0, report["played"].Number(), 0.04);
}

// The README's main command plays the built-in tone; the start position keeps
// the test short.
TEST_F(PlayToolTest, WithoutFilePlaysTheBuiltInToneAndRemovesIt) {
  const ToolRun run = Play({L"--json", L"--start", L"2"});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  EXPECT_TRUE(report["builtInTone"].Bool());
  EXPECT_NEAR(3.0, report["mediaDuration"].Number(), 0.02);
  EXPECT_EQ(48000, report["mediaType"]["samplesPerSec"].Number());
  EXPECT_EQ(2, report["mediaType"]["channels"].Number());
  EXPECT_EQ(16, report["mediaType"]["bitsPerSample"].Number());
  ASSERT_TRUE(HasMember(report, "file", ReportJson::Kind::kString)) << run.out;
  ASSERT_NE("", report["file"].String());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Widen(report["file"].String()).c_str()));
}

enum class Output { kPlainLines, kNothing, kReportOnly };

struct OutputCase {
  const char* name;
  const wchar_t* option;  // may be null
  Output expected;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class PlayOutputTest : public PlayToolTest, public ::testing::WithParamInterface<OutputCase> {};

// Standard output here is a file, as in a script or a log.
TEST_P(PlayOutputTest, StandardOutputSuitsItsReader) {
  const OutputCase& c = GetParam();
  std::vector<std::wstring> args;
  if (c.option != nullptr) args.push_back(c.option);
  args.push_back(Wav(48000, 2, 16, 1000));
  const ToolRun run = Play(args);
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  switch (c.expected) {
    case Output::kPlainLines: {
      int progressLines = 0;
      bool completeLine = false;
      for (const std::string& line : Lines(run.out)) {
        EXPECT_EQ(std::string::npos, line.find('\r')) << "a bar drawn into a file";
        if (line.rfind("position ", 0) == 0) ++progressLines;
        if (line.rfind("EC_COMPLETE after ", 0) == 0) completeLine = true;
      }
      EXPECT_GE(progressLines, 1) << run.out;
      EXPECT_TRUE(completeLine) << run.out;
      // The last line: what was rendered, from the filter's own figures.
      const std::vector<std::string> lines = Lines(run.out);
      ASSERT_FALSE(lines.empty());
      unsigned long long samples = 0, late = 0, gaps = 0;
      double rendered = 0;
      ASSERT_EQ(4,
                sscanf(lines.back().c_str(), "rendered %llu samples (%lf s), %llu late, %llu gap",
                       &samples, &rendered, &late, &gaps))
          << lines.back();
      EXPECT_GT(samples, 0u);
      EXPECT_NEAR(1.0, rendered, 0.002) << lines.back();
      EXPECT_EQ(0u, gaps) << lines.back();
      break;
    }
    case Output::kNothing:
      EXPECT_EQ("", run.out);
      break;
    case Output::kReportOnly:
      EXPECT_EQ("complete", Report(run)["result"].String());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayOutputTest,
                         ::testing::Values(OutputCase{"PlainLines", nullptr, Output::kPlainLines},
                                           OutputCase{"Quiet", L"--quiet", Output::kNothing},
                                           OutputCase{"Json", L"--json", Output::kReportOnly}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           return std::string(info.param.name);
                         });

struct StreamCase {
  const char* name;
  AviLayout layout;
  std::vector<std::wstring> options;
  std::vector<int> played;                // the audio streams rendered, in order
  std::vector<std::string> skippedKinds;  // what was left unconnected, in order
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class PlayStreamsTest : public PlayToolTest, public ::testing::WithParamInterface<StreamCase> {};

// Only audio is rendered, every audio stream into its own instance of the
// filter; the rest stays unconnected, so no platform renderer joins the graph
// (its video renderer crashes in a headless prefix).
TEST_P(PlayStreamsTest, RendersEachAudioStreamIntoItsOwnFilterAndNothingElse) {
  const StreamCase& c = GetParam();
  std::vector<std::wstring> args = c.options;
  args.push_back(L"--json");
  args.push_back(Avi(c.layout));
  const ToolRun run = Play(args);
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  EXPECT_TRUE(PlayerErrors(run).empty()) << Describe(run);
  const ReportJson report = Report(run);
  EXPECT_TRUE(HasEvent(report, "EC_COMPLETE")) << run.out;
  const double seconds = c.layout.durationMs / 1000.0;
  EXPECT_NEAR(seconds, report["played"].Number(), 0.02) << run.out;
  EXPECT_GE(report["clockTime"].Number(), 0.9 * seconds) << run.out;
  EXPECT_EQ(c.layout.audioStreams, report["audioStreams"].Number()) << run.out;

  const std::vector<ReportJson>& paths = report["audioPaths"].Items();
  ASSERT_EQ(c.played.size(), paths.size()) << run.out;
  std::vector<std::string> renderers;
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE("path " + std::to_string(i));
    const ReportJson& path = paths[i];
    ASSERT_TRUE(HasMember(path, "audioStream", ReportJson::Kind::kNumber)) << run.out;
    EXPECT_EQ(c.played[i], path["audioStream"].Number());
    const std::vector<ReportJson>& filters = path["path"].Items();
    ASSERT_GE(filters.size(), 2u) << run.out;
    const std::string& renderer = filters.back().String();
    EXPECT_EQ(0u, renderer.rfind(kFilterName, 0)) << renderer;
    for (const std::string& other : renderers)
      EXPECT_NE(other, renderer) << "one filter, two paths";
    renderers.push_back(renderer);
    EXPECT_EQ("MEDIASUBTYPE_PCM", path["mediaType"]["subTypeName"].String());
    EXPECT_EQ(kAviAudioRate, path["mediaType"]["samplesPerSec"].Number());
    EXPECT_EQ(kAviAudioChannels, path["mediaType"]["channels"].Number());
    // Each instance saw its stream to the end and sent its own EC_COMPLETE:
    // the graph's came after all of them.
    const ReportJson& stream = path["stream"];
    ASSERT_TRUE(HasMember(stream, "completeCount", ReportJson::Kind::kNumber)) << run.out;
    EXPECT_EQ(1, stream["completeCount"].Number()) << run.out;
    EXPECT_NEAR(seconds, stream["mediaTimeCovered"].Number(), 0.002) << run.out;
  }
  // Every filter in the graph lies on an audio path: nothing was added for
  // the other streams.
  for (const ReportJson& filter : report["filters"].Items()) {
    bool onAPath = false;
    for (const ReportJson& path : paths) {
      for (const ReportJson& name : path["path"].Items()) {
        onAPath = onAPath || name.String() == filter["name"].String();
      }
    }
    EXPECT_TRUE(onAPath) << filter["name"].String() << " is on no audio path\n" << run.out;
  }
  const std::vector<ReportJson>& skipped = report["skippedStreams"].Items();
  ASSERT_EQ(c.skippedKinds.size(), skipped.size()) << run.out;
  for (size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(c.skippedKinds[i], skipped[i]["kind"].String()) << run.out;
  }

  // The lines for people name each stream played, and what was left out.
  args = c.options;
  args.push_back(Avi(c.layout));
  const ToolRun plain = Play(args);
  ASSERT_EQ(kComplete, plain.exitCode) << Describe(plain);
  std::vector<int> named;
  size_t notPlayed = 0;
  for (const std::string& line : Lines(plain.out)) {
    int stream = 0;
    if (sscanf(line.c_str(), "  audio stream %d:", &stream) == 1) named.push_back(stream);
    if (line.rfind("  not played: ", 0) == 0) ++notPlayed;
  }
  EXPECT_EQ(c.played, named) << plain.out;
  EXPECT_EQ(c.skippedKinds.size(), notPlayed) << plain.out;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PlayStreamsTest,
    ::testing::Values(
        StreamCase{"VideoAndAudio", {true, 1, 1000, {}}, {}, {1}, {"video"}},
        StreamCase{"TwoAudio", {false, 2, 1000, {}}, {}, {1, 2}, {}},
        StreamCase{"VideoAndTwoAudio", {true, 2, 1000, {}}, {}, {1, 2}, {"video"}},
        StreamCase{"SecondStreamOnly", {false, 2, 1000, {}}, {L"--stream", L"2"}, {2}, {"audio"}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(c.exitCode, run.exitCode) << Describe(run);
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(1u, errors.size()) << Describe(run);
  EXPECT_NE(std::string::npos, errors[0].find(c.message)) << errors[0];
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

// AAC, the most common compressed audio, decodes through gstreamer1.0-libav,
// which ./tacemo setup installs; the file is kept (media/README.md).
TEST_F(PlayToolTest, AacInMp4PlaysToCompletion) {
  const ToolRun run = Play({L"--json", BuildFile(L"tone-aac.m4a")});
  if (sizeof(void*) == 4 && run.exitCode == kNoAudioPath) {
    GTEST_SKIP() << "no AAC decoder for the 32-bit side (gstreamer1.0-libav:i386)";
  }
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  const double seconds = report["mediaDuration"].Number();
  EXPECT_NEAR(1.0, seconds, 0.2) << run.out;
  EXPECT_NEAR(seconds, report["played"].Number(), 0.02) << run.out;
  EXPECT_GE(report["clockTime"].Number(), 0.9 * seconds) << run.out;
  ASSERT_EQ(1u, report["audioPaths"].Items().size()) << run.out;
  const ReportJson& type = report["audioPaths"].Items()[0]["mediaType"];
  EXPECT_EQ("MEDIASUBTYPE_PCM", type["subTypeName"].String()) << run.out;
  EXPECT_EQ(22050, type["samplesPerSec"].Number()) << run.out;
  EXPECT_EQ(1, type["channels"].Number()) << run.out;
}

// Random bytes named .mp3: the platform's parser claims seconds of media and
// sends EC_COMPLETE after a sample or two. The filter's figures show it.
TEST_F(PlayToolTest, SourceThatEndsEarlyExitsEight) {
  const ToolRun run = Play({L"--json", RandomBytes(L"noise.mp3", 40000)});
  ASSERT_EQ(kEndedEarly, run.exitCode) << Describe(run);
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(1u, errors.size()) << Describe(run);
  EXPECT_NE(std::string::npos, errors[0].find("the source ended early")) << errors[0];
  const ReportJson report = Report(run);
  EXPECT_EQ("ended-early", report["result"].String());
  EXPECT_TRUE(HasEvent(report, "EC_COMPLETE")) << run.out;
  ASSERT_EQ(1u, report["audioPaths"].Items().size()) << run.out;
  const ReportJson& stream = report["audioPaths"].Items()[0]["stream"];
  ASSERT_TRUE(HasMember(stream, "mediaTimeCovered", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_LT(stream["mediaTimeCovered"].Number() + 0.5, report["played"].Number()) << run.out;
}

// An MP3 inside a WAV (format tag 0x55) of bytes no decoder takes: the
// platform reports no duration and renders nothing, and sends EC_COMPLETE.
TEST_F(PlayToolTest, NothingRenderedIsNeverSuccess) {
  const ToolRun run = Play({L"--json", Mp3InWav()});
  ASSERT_EQ(kEndedEarly, run.exitCode) << Describe(run);
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(1u, errors.size()) << Describe(run);
  EXPECT_NE(std::string::npos, errors[0].find("nothing was rendered")) << errors[0];
  const ReportJson report = Report(run);
  EXPECT_EQ("ended-early", report["result"].String());
  EXPECT_EQ(0, report["samplesRendered"].Number()) << run.out;
}

struct TracksCase {
  const char* name;
  std::vector<AviAudioTrack> tracks;
};

void PrintTo(const TracksCase& c, std::ostream* out) { *out << c.name; }

class PlayTracksTest : public PlayToolTest, public ::testing::WithParamInterface<TracksCase> {};

// Each stream is judged by its own length, which its pin reports. The
// platform's parser now and then ends a longer stream where a shorter one
// ends (it does so every time when their formats differ): then, and only
// then, the run fails with 8, naming the stream that fell short.
TEST_P(PlayTracksTest, EachStreamJudgedByItsOwnLength) {
  const TracksCase& c = GetParam();
  AviLayout layout;
  layout.tracks = c.tracks;
  const ToolRun run = Play({L"--json", Avi(layout)});
  ASSERT_FALSE(run.timedOut) << Describe(run);
  const ReportJson report = Report(run);
  const std::vector<ReportJson>& paths = report["audioPaths"].Items();
  ASSERT_EQ(c.tracks.size(), paths.size()) << run.out;
  std::vector<std::string> short_;
  std::vector<double> lengths;
  for (const ReportJson& path : paths) {
    const ReportJson& identity = path["identity"];
    ASSERT_TRUE(HasMember(identity, "length", ReportJson::Kind::kNumber)) << run.out;
    lengths.push_back(identity["length"].Number());
    const double covered = path["stream"]["mediaTimeCovered"].Number();
    if (covered < 0.9 * identity["length"].Number()) {
      short_.push_back("audio stream " +
                       std::to_string(static_cast<int>(path["audioStream"].Number())) + " (pin \"" +
                       identity["pinName"].String() + "\")");
    }
  }
  std::vector<double> expected;
  for (const AviAudioTrack& track : c.tracks) expected.push_back(track.durationMs / 1000.0);
  std::sort(lengths.begin(), lengths.end());
  std::sort(expected.begin(), expected.end());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(expected[i], lengths[i], 0.05) << run.out;
  if (short_.empty()) {
    EXPECT_EQ(kComplete, run.exitCode) << Describe(run);
    return;
  }
  ASSERT_EQ(kEndedEarly, run.exitCode) << Describe(run);
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(1u, errors.size()) << Describe(run);
  EXPECT_NE(std::string::npos, errors[0].find(short_.front())) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayTracksTest,
    ::testing::Values(TracksCase{"ThreeAndSevenSeconds", {{3000, 8000, 1, 0}, {7000, 8000, 1, 0}}},
                      TracksCase{"SevenSecondsCutShort",
                                 {{3000, 8000, 1, 0}, {7000, 16000, 2, 0}}}),
    [](const ::testing::TestParamInfo<TracksCase>& info) { return std::string(info.param.name); });

// The platform names and lists a splitter's pins in the order its parser
// finds the streams, which changes between runs: the numbers must not.
TEST_F(PlayToolTest, StreamNumbersMeanTheSameTrackEveryRun) {
  AviLayout layout;
  layout.tracks = {{1000, 8000, 1, 0}, {1000, 22050, 1, 0}, {1000, 16000, 2, 0}};
  const std::wstring file = Avi(layout);
  std::string first;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const ToolRun played = Play({L"--json", L"--stream", L"2", L"--stop", L"0.3", file});
    ASSERT_EQ(kComplete, played.exitCode) << Describe(played);
    const ReportJson report = Report(played);
    std::string mapping;
    for (const ReportJson& path : report["audioPaths"].Items()) {
      const ReportJson& identity = path["identity"];
      ASSERT_TRUE(HasMember(identity, "pinName", ReportJson::Kind::kString)) << played.out;
      ASSERT_TRUE(HasMember(identity, "pinId", ReportJson::Kind::kString)) << played.out;
      EXPECT_EQ("PCM", identity["format"].String()) << played.out;
      mapping += std::to_string(static_cast<int>(path["audioStream"].Number())) + ":" +
                 std::to_string(static_cast<int>(identity["fileType"]["samplesPerSec"].Number())) +
                 "/" + std::to_string(static_cast<int>(identity["fileType"]["channels"].Number()));
    }
    for (const ReportJson& skipped : report["skippedStreams"].Items()) {
      mapping += " " + std::to_string(static_cast<int>(skipped["audioStream"].Number())) + ":" +
                 std::to_string(
                     static_cast<int>(skipped["identity"]["fileType"]["samplesPerSec"].Number()));
    }
    if (first.empty()) first = mapping;
    EXPECT_EQ(first, mapping);
  }
  // The terminal says which track of the file played.
  const ToolRun plain = Play({L"--stream", L"2", L"--stop", L"0.3", file});
  ASSERT_EQ(kComplete, plain.exitCode) << Describe(plain);
  EXPECT_NE(std::string::npos, plain.out.find("    from: pin \"Stream 0")) << plain.out;
}

struct LateCase {
  const char* name;
  bool failOnLate;
  DWORD exitCode;
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class PlayLateTest : public PlayToolTest, public ::testing::WithParamInterface<LateCase> {};

// The graph's stream time starts 0.3 s in the past, so the first 0.3 s of
// samples reach the filter after their due time: the figures count them, and
// only --fail-on-late turns them into a failure.
TEST_P(PlayLateTest, LateArrivalsFailOnlyWhenAsked) {
  const LateCase& c = GetParam();
  const ScopedTestHooks hooks(L"start-late=0.3");
  std::vector<std::wstring> args{L"--json"};
  if (c.failOnLate) args.push_back(L"--fail-on-late");
  args.push_back(Wav(48000, 2, 16, 1000));
  const ToolRun run = Play(args);
  ASSERT_EQ(c.exitCode, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  ASSERT_EQ(1u, report["audioPaths"].Items().size()) << run.out;
  const ReportJson& stream = report["audioPaths"].Items()[0]["stream"];
  ASSERT_TRUE(HasMember(stream, "lateArrivals", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_GT(stream["lateArrivals"].Number(), 0) << run.out;
  EXPECT_GT(stream["lateArrivalTotalMs"].Number(), 0) << run.out;
  EXPECT_NEAR(1.0, stream["mediaTimeCovered"].Number(), 0.002) << run.out;
  const std::vector<std::string> errors = PlayerErrors(run);
  if (c.exitCode == kLate) {
    ASSERT_EQ(1u, errors.size()) << Describe(run);
    EXPECT_NE(std::string::npos, errors[0].find("after their due time")) << errors[0];
    EXPECT_EQ("late", report["result"].String());
  } else {
    EXPECT_TRUE(errors.empty()) << Describe(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, PlayLateTest,
                         ::testing::Values(LateCase{"Counted", false, kComplete},
                                           LateCase{"FailOnLate", true, kLate}),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                           return std::string(info.param.name);
                         });

// Wine's parser takes a rate but streams at 1.0: the expected time must be
// the graph's, or a run on time reads as seconds late.
TEST_F(PlayToolTest, ExpectedTimeUsesTheRateTheGraphRunsAt) {
  const ToolRun run = Play({L"--json", L"--rate", L"2", Wav(48000, 2, 16, 2000)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  ASSERT_TRUE(HasMember(report, "rateReported", ReportJson::Kind::kNumber)) << run.out;
  const double rate = report["rateReported"].Number();
  ASSERT_GT(rate, 0) << run.out;
  EXPECT_NEAR(report["played"].Number() / rate, report["expectedClockTime"].Number(), 0.01)
      << run.out;
  ASSERT_TRUE(HasMember(report, "completeLateMs", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_GT(report["completeLateMs"].Number(), -100) << run.out;
  EXPECT_LT(report["completeLateMs"].Number(), 1000) << run.out;
}

// A rate the graph took but does not run at is said, not silently dropped.
TEST_F(PlayToolTest, RateTheGraphIgnoresIsSaid) {
  const std::wstring wav = Wav(48000, 2, 16, 1000);
  const ToolRun run = Play({L"--json", L"--rate", L"2", wav});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  if (report["rateReported"].Number() == 2) GTEST_SKIP() << "the upstream runs at the rate";
  ASSERT_TRUE(HasMember(report, "rateNote", ReportJson::Kind::kString)) << run.out;
  EXPECT_NE(std::string::npos, report["rateNote"].String().find("ignores it")) << run.out;
  const ToolRun plain = Play({L"--rate", L"2", wav});
  ASSERT_EQ(kComplete, plain.exitCode) << Describe(plain);
  EXPECT_NE(std::string::npos, plain.out.find("note: rate 2 asked for")) << plain.out;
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

struct BarCase {
  const char* name;
  int columns;
  bool bar;  // drawn as a bar; else the plain lines
};

void PrintTo(const BarCase& c, std::ostream* out) { *out << c.name; }

class PlayBarTest : public PlayToolTest, public ::testing::WithParamInterface<BarCase> {};

// The bar is redrawn in place: each drawing, between carriage returns, must
// fit the terminal short of its last column, or the terminal wraps it onto
// a new line every tenth of a second. A pause shows as such.
TEST_P(PlayBarTest, FitsTheTerminalAndShowsThePause) {
  const BarCase& c = GetParam();
  const ScopedTestHooks hooks((L"bar-columns=" + std::to_wstring(c.columns)).c_str());
  const ToolRun run = Play({L"--pause", L"0.6", Wav(48000, 2, 16, 1000)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  int bars = 0, pausedBars = 0, positionLines = 0, pausedLines = 0;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("position ", 0) == 0) {
      ++positionLines;
      if (line.find("paused") != std::string::npos) ++pausedLines;
    }
    size_t begin = 0;
    while ((begin = line.find('\r', begin)) != std::string::npos) {
      size_t end = line.find('\r', begin + 1);
      if (end == std::string::npos) end = line.size();
      const std::string drawing = line.substr(begin + 1, end - begin - 1);
      EXPECT_LT(drawing.size(), static_cast<size_t>(c.columns)) << "[" << drawing << "]";
      EXPECT_EQ(0u, drawing.rfind('[', 0)) << "[" << drawing << "]";
      ++bars;
      if (drawing.find("paused") != std::string::npos) ++pausedBars;
      begin = end;
    }
  }
  if (c.bar) {
    EXPECT_GE(bars, 5) << run.out;
    EXPECT_GE(pausedBars, 2) << run.out;  // redrawn while paused, not frozen
    EXPECT_EQ(0, positionLines) << run.out;
  } else {
    EXPECT_EQ(0, bars) << run.out;
    EXPECT_GE(positionLines, 1) << run.out;
    EXPECT_GE(pausedLines, 1) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, PlayBarTest,
    ::testing::Values(BarCase{"Narrow40", 40, true}, BarCase{"Usual80", 80, true},
                      BarCase{"Wide200", 200, true}, BarCase{"TooNarrow20", 20, false}),
    [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(kModuleUnusable, viaCom.exitCode) << Describe(viaCom);
  const std::vector<std::string> errors = PlayerErrors(viaCom);
  ASSERT_EQ(1u, errors.size()) << Describe(viaCom);
  EXPECT_NE(std::string::npos, errors[0].find("not registered")) << errors[0];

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

// --fast takes the reference clock away: the source runs as fast as it
// delivers, and the verdict and figures are still those of the whole file.
TEST_F(PlayToolTest, FastRunsFarAheadOfTheMediaAndCountsEverySample) {
  constexpr DWORD kDurationMs = 60000;
  const ToolRun run = Play({L"--json", L"--fast", Wav(48000, 2, 16, kDurationMs)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  EXPECT_TRUE(report["fast"].Bool()) << run.out;
  ASSERT_TRUE(HasMember(report, "clock", ReportJson::Kind::kNull)) << run.out;
  EXPECT_TRUE(report["completeLateMs"].IsNull()) << run.out;
  EXPECT_TRUE(HasEvent(report, "EC_COMPLETE")) << run.out;
  EXPECT_NEAR(60, report["played"].Number(), 0.02) << run.out;
  // Paced, it takes 60 s; unpaced, well under one here. The bound only
  // tells the two apart.
  EXPECT_LT(report["clockTime"].Number(), 20) << run.out;
  ASSERT_TRUE(HasMember(report, "speed", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_GT(report["speed"].Number(), 3) << run.out;
  EXPECT_NEAR(report["played"].Number() / report["clockTime"].Number(), report["speed"].Number(),
              0.05 * report["speed"].Number())
      << run.out;

  ASSERT_EQ(1u, report["audioPaths"].Items().size()) << run.out;
  const ReportJson& stream = report["audioPaths"].Items()[0]["stream"];
  ASSERT_TRUE(HasMember(stream, "bytesConsumed", ReportJson::Kind::kNumber)) << run.out;
  EXPECT_EQ(PcmDataBytes(48000, 2, 16, kDurationMs), stream["bytesConsumed"].Number()) << run.out;
  EXPECT_NEAR(60, stream["mediaTimeCovered"].Number(), 0.002) << run.out;
  EXPECT_EQ(stream["samplesReceived"].Number(), stream["samplesRendered"].Number()) << run.out;
  EXPECT_EQ(0, stream["samplesDropped"].Number()) << run.out;
  // With no clock nothing is due, so nothing is late.
  EXPECT_EQ(0, stream["lateArrivals"].Number()) << run.out;
  EXPECT_EQ(0, stream["lateSamples"].Number()) << run.out;
}

// The closing lines say that no clock ran, and at what speed; the bar ends
// at the whole duration.
TEST_F(PlayToolTest, FastSaysNoClockRanAndHowFast) {
  const ScopedTestHooks hooks(L"bar-columns=80");
  const ToolRun run = Play({L"--fast", Wav(48000, 2, 16, 5000)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  EXPECT_NE(std::string::npos, run.out.find("5.00 / 5.00 s")) << run.out;
  double clockSeconds = 0, media = 0, speed = 0;
  bool said = false;
  for (const std::string& line : Lines(run.out)) {
    said =
        said || sscanf(line.c_str(), "EC_COMPLETE after %lf s with no clock (%lf s of media, %lfx",
                       &clockSeconds, &media, &speed) == 3;
  }
  ASSERT_TRUE(said) << run.out;
  EXPECT_NEAR(5.0, media, 0.002);
  EXPECT_GT(speed, 1) << run.out;
}

TEST_F(PlayToolTest, FastStillFailsASourceThatEndsEarly) {
  const ToolRun run = Play({L"--json", L"--fast", RandomBytes(L"noise.mp3", 40000)});
  ASSERT_EQ(kEndedEarly, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  EXPECT_EQ("ended-early", report["result"].String());
  EXPECT_TRUE(report["fast"].Bool()) << run.out;
}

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
    EXPECT_EQ(kUsage, run.exitCode) << Describe(run);
    const std::vector<std::string> errors = PlayerErrors(run);
    ASSERT_EQ(1u, errors.size()) << Describe(run);
    EXPECT_NE(std::string::npos, errors[0].find(c.option)) << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find("--fast")) << errors[0];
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
    EXPECT_EQ(kUsage, run.exitCode) << Describe(run);
    const std::vector<std::string> errors = PlayerErrors(run);
    ASSERT_EQ(1u, errors.size()) << Describe(run);
    EXPECT_NE(std::string::npos, errors[0].find(c.said)) << errors[0];
    EXPECT_EQ("usage", Report(run)["result"].String());
  }
}

// The report lines of a run of many files: each file's, in order, then the
// summary's.
std::vector<ReportJson> ReportLines(const ToolRun& run) {
  std::vector<ReportJson> reports;
  for (const std::string& line : Lines(run.out)) {
    ReportJson report;
    EXPECT_TRUE(ReportJson::Parse(line, &report)) << "not one JSON document: " << line;
    reports.push_back(report);
  }
  return reports;
}

struct FileReport {
  std::wstring file;
  const char* result;
  DWORD exitCode;
};

void ExpectFileReports(const std::vector<ReportJson>& reports,
                       const std::vector<FileReport>& expected) {
  ASSERT_EQ(expected.size() + 1, reports.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i + 1));
    EXPECT_FALSE(reports[i].Has("summary"));
    EXPECT_EQ(Narrow(expected[i].file), reports[i]["file"].String());
    EXPECT_EQ(expected[i].result, reports[i]["result"].String());
    EXPECT_EQ(expected[i].exitCode, reports[i]["exitCode"].Number());
  }
  EXPECT_TRUE(reports.back()["summary"].Bool());
}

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
  EXPECT_EQ(kUsage, empty.exitCode) << Describe(empty);
  const std::vector<std::string> errors = PlayerErrors(empty);
  ASSERT_EQ(1u, errors.size()) << Describe(empty);
  EXPECT_NE(std::string::npos, errors[0].find("names no file")) << errors[0];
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
    EXPECT_EQ(kUsage, run.exitCode) << Describe(run);
    const std::vector<std::string> errors = PlayerErrors(run);
    ASSERT_EQ(1u, errors.size()) << Describe(run);
    EXPECT_NE(std::string::npos, errors[0].find("--jobs needs a whole number")) << errors[0];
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

// What the player proves was delivered ---------------------------------------

// The whole of a file; empty when it cannot be read.
std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got != 0)
    bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The test's own digest, through the platform's CNG as the player's: the
// known vector below shows it is MD5 before any comparison trusts it.
std::string Md5Hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  UCHAR digest[16] = {};
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0) return "";
  const bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
                  BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                 static_cast<ULONG>(bytes.size()), 0) >= 0 &&
                  BCryptFinishHash(hash, digest, sizeof(digest), 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return "";
  std::string hex;
  for (const UCHAR byte : digest) {
    char pair[3];
    snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  return hex;
}

// A RIFF/WAVE file's fmt and data chunks, read by the test itself.
struct WavChunks {
  std::string fmt;
  std::string data;
};

bool ParseWav(const std::string& file, WavChunks* chunks) {
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  size_t at = 12;
  bool fmt = false, data = false;
  while (at + 8 <= file.size()) {
    uint32_t size = 0;
    memcpy(&size, file.data() + at + 4, 4);
    if (at + 8 + size > file.size()) return false;
    const std::string id = file.substr(at, 4), body = file.substr(at + 8, size);
    if (id == "fmt ") chunks->fmt = body, fmt = true;
    if (id == "data") chunks->data = body, data = true;
    at += 8 + size + size % 2;
  }
  return fmt && data;
}

std::string DigestOf(const ReportJson& report, size_t path) {
  const std::vector<ReportJson>& paths = report["audioPaths"].Items();
  if (path >= paths.size() || !HasMember(paths[path]["stream"], "md5", ReportJson::Kind::kString)) {
    return "(no stream.md5)";
  }
  return paths[path]["stream"]["md5"].String();
}

TEST(PlayDigestCheck, TheTestsMd5IsMd5) {
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Md5Hex("abc"));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5Hex(""));
}

struct DigestCase {
  const char* name;
  DWORD sampleRate;
  WORD channels;
  WORD bits;
  DWORD durationMs;
  bool fast;
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class PlayDigestTest : public PlayToolTest, public ::testing::WithParamInterface<DigestCase> {};

// Integer PCM of 8 and 16 bits reaches the renderer as the file holds it,
// so the digest of what it consumed is that of the data chunk, and --write
// gives the file back byte for byte.
TEST_P(PlayDigestTest, DigestIsTheDataChunksAndWriteGivesTheFileBack) {
  const DigestCase& c = GetParam();
  const std::wstring wav = Wav(c.sampleRate, c.channels, c.bits, c.durationMs);
  const ScopedTempFile written(L"written.wav");
  std::vector<std::wstring> args = {L"--json", L"--md5", L"--write", written.Path(), wav};
  if (c.fast) args.insert(args.begin(), L"--fast");
  const ToolRun run = Play(args);
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  const std::string source = FileBytes(wav);
  WavChunks chunks;
  ASSERT_TRUE(ParseWav(source, &chunks));
  ASSERT_EQ(PcmDataBytes(c.sampleRate, c.channels, c.bits, c.durationMs), chunks.data.size());
  EXPECT_EQ(Md5Hex(chunks.data), DigestOf(report, 0)) << run.out;
  EXPECT_EQ(source, FileBytes(written.Path())) << "--write did not give the file back";
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayDigestTest,
                         ::testing::Values(DigestCase{"Stereo16BitClocked", 48000, 2, 16, 1000,
                                                      false},
                                           DigestCase{"Stereo16BitFast", 44100, 2, 16, 3000, true},
                                           DigestCase{"Mono8BitFast", 8000, 1, 8, 2000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without --json the digest is a line of its own, as md5sum prints it.
TEST_F(PlayToolTest, DigestIsPrintedPerStreamEvenWhenQuiet) {
  const std::wstring wav = Wav(22050, 1, 16, 500);
  WavChunks chunks;
  ASSERT_TRUE(ParseWav(FileBytes(wav), &chunks));
  const ToolRun run = Play({L"--fast", L"--md5", L"--quiet", wav});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(1u, lines.size()) << run.out;
  EXPECT_EQ(Md5Hex(chunks.data) + "  " + Narrow(wav) + " audio stream 1", lines[0]);
}

// Two streams of their own formats: each digest and each WAV (FILE.wav,
// FILE-2.wav) is its stream's, in its connected format.
TEST_F(PlayToolTest, EachStreamGetsItsOwnDigestAndWav) {
  AviLayout layout;
  layout.tracks = {{1000, 8000, 1, 0}, {1000, 16000, 2, 0}};
  const std::wstring avi = Avi(layout);
  const ScopedTempFile first(L"streams.wav");
  const std::wstring second = first.Path().substr(0, first.Path().size() - 4) + L"-2.wav";
  const ToolRun run = Play({L"--json", L"--fast", L"--md5", L"--write", first.Path(), avi});
  const std::string secondBytes = FileBytes(second);
  DeleteFileW(second.c_str());
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  const std::vector<ReportJson>& paths = report["audioPaths"].Items();
  ASSERT_EQ(2u, paths.size()) << run.out;
  const std::string files[] = {FileBytes(first.Path()), secondBytes};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i + 1));
    WavChunks chunks;
    ASSERT_TRUE(ParseWav(files[i], &chunks));
    const ReportJson& type = paths[i]["mediaType"];
    ASSERT_GE(chunks.fmt.size(), 16u);
    uint16_t channels = 0;
    uint32_t rate = 0;
    memcpy(&channels, chunks.fmt.data() + 2, 2);
    memcpy(&rate, chunks.fmt.data() + 4, 4);
    EXPECT_EQ(type["channels"].Number(), channels);
    EXPECT_EQ(type["samplesPerSec"].Number(), rate);
    EXPECT_EQ(paths[i]["stream"]["bytesConsumed"].Number(), chunks.data.size());
    EXPECT_EQ(Md5Hex(chunks.data), DigestOf(report, i));
  }
  EXPECT_NE(DigestOf(report, 0), DigestOf(report, 1));
}

// The CSV fields of a timeline's lines, after its header; quoted fields
// unquoted.
std::vector<std::vector<std::string>> CsvRows(const std::string& text, std::string* header) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = Lines(text);
  if (lines.empty()) return rows;
  *header = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    const std::string& line = lines[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const char ch = line[j];
      if (quoted && ch == '"' && j + 1 < line.size() && line[j + 1] == '"') {
        fields.back() += '"';
        ++j;
      } else if (ch == '"') {
        quoted = !quoted;
      } else if (ch == ',' && !quoted) {
        fields.emplace_back();
      } else {
        fields.back() += ch;
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

struct TimelineCase {
  const char* name;
  bool fast;
};

void PrintTo(const TimelineCase& c, std::ostream* out) { *out << c.name; }

class PlayTimelineTest : public PlayToolTest, public ::testing::WithParamInterface<TimelineCase> {};

// One line per sample rendered, in order, as many as the JSON counts, with
// its bytes and times; the type before them and the end after; lateness
// only where a clock ran.
TEST_P(PlayTimelineTest, HasALinePerSampleAndItsEvents) {
  const TimelineCase& c = GetParam();
  const ScopedTempFile timeline(L"timeline.csv");
  std::vector<std::wstring> args = {L"--json", L"--timeline", timeline.Path(),
                                    Wav(48000, 2, 16, 1000)};
  if (c.fast) args.insert(args.begin(), L"--fast");
  const ToolRun run = Play(args);
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const ReportJson report = Report(run);
  const ReportJson& stream = report["audioPaths"].Items().at(0)["stream"];
  std::string header;
  const std::vector<std::vector<std::string>> rows = CsvRows(FileBytes(timeline.Path()), &header);
  EXPECT_EQ(
      "stream,event,index,start_ms,stop_ms,bytes,arrival_late_ms,release_late_ms,flags,detail",
      header);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ("type", rows.front().at(1));
  EXPECT_NE(std::string::npos, rows.front().at(9).find("48000 Hz, 2 channels, 16-bit"));
  EXPECT_EQ("end", rows.back().at(1));
  double bytes = 0, covered = 0, lastStop = 0;
  size_t samples = 0, lateness = 0;
  for (const std::vector<std::string>& row : rows) {
    ASSERT_EQ(10u, row.size());
    EXPECT_EQ("1", row[0]);
    if (row[1] != "sample") continue;
    SCOPED_TRACE("sample " + row[2]);
    EXPECT_EQ(std::to_string(samples++), row[2]);
    const double start = atof(row[3].c_str()), stop = atof(row[4].c_str());
    EXPECT_NEAR(lastStop, start, 0.0001);  // no gap, no overlap
    lastStop = stop;
    covered += stop - start;
    bytes += atof(row[5].c_str());
    // Without a clock nothing is timed; with one, every sample but the
    // first (which arrives while the graph pauses, before the stream time
    // starts) has its arrival.
    if (c.fast) {
      EXPECT_TRUE(row[6].empty());
    } else if (samples > 1) {
      EXPECT_FALSE(row[6].empty());
    }
    EXPECT_EQ(c.fast, row[7].empty());
    lateness += row[7].empty() ? 0 : 1;
  }
  EXPECT_EQ(stream["samplesRendered"].Number(), samples) << run.out;
  EXPECT_EQ(stream["bytesConsumed"].Number(), bytes);
  EXPECT_NEAR(1000, covered, 0.01);
  EXPECT_EQ(c.fast ? 0 : samples, lateness);
}

INSTANTIATE_TEST_SUITE_P(Clocks, PlayTimelineTest,
                         ::testing::Values(TimelineCase{"Clocked", false},
                                           TimelineCase{"Fast", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With several files each output path takes %n, the file's number: one
// digest, one WAV, one timeline and one report per file, under names taken
// as given, outside ASCII too.
TEST_F(PlayToolTest, ManyFilesGetOneOfEachOutputPerFile) {
  const std::wstring files[] = {Wav(48000, 2, 16, 500), Wav(8000, 1, 8, 700)};
  const std::wstring base = TempPath(L"M\u00fasica \u2013 \u65e5\u672c");
  const ToolRun run =
      Play({L"--json", L"--fast", L"--md5", L"--write", base + L"-%n.wav", L"--timeline",
            base + L"-%n.csv", L"--report", base + L"-%n.html", files[0], files[1]});
  std::vector<std::wstring> made;
  for (int n = 1; n <= 2; ++n) {
    for (const wchar_t* extension : {L".wav", L".csv", L".html"}) {
      made.push_back(base + L"-" + std::to_wstring(n) + extension);
    }
  }
  std::vector<std::string> contents;
  for (const std::wstring& path : made) {
    contents.push_back(FileBytes(path));
    DeleteFileW(path.c_str());
  }
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  const std::vector<ReportJson> reports = ReportLines(run);
  ASSERT_EQ(3u, reports.size()) << run.out;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("file " + std::to_string(i + 1));
    WavChunks chunks;
    ASSERT_TRUE(ParseWav(FileBytes(files[i]), &chunks));
    EXPECT_EQ(Md5Hex(chunks.data), DigestOf(reports[i], 0)) << run.out;
    EXPECT_EQ(FileBytes(files[i]), contents[3 * i]);
    EXPECT_EQ(0u, contents[3 * i + 1].rfind("stream,event,", 0));
    EXPECT_NE(std::string::npos, contents[3 * i + 2].find("<svg"));
  }
}

// Each file would overwrite the one before: refused before anything plays.
TEST_F(PlayToolTest, ManyFilesRefuseAnOutputPathWithoutItsNumber) {
  const std::wstring wav = Wav(8000, 1, 8, 300);
  for (const wchar_t* option : {L"--write", L"--timeline", L"--report"}) {
    SCOPED_TRACE(Narrow(option));
    const ScopedTempFile output(L"one-for-all.out");
    const ToolRun run = Play({L"--fast", option, output.Path(), wav, wav});
    EXPECT_EQ(kUsage, run.exitCode) << Describe(run);
    const std::vector<std::string> errors = PlayerErrors(run);
    ASSERT_EQ(1u, errors.size()) << Describe(run);
    EXPECT_NE(std::string::npos, errors[0].find("%n")) << errors[0];
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(FileExists(output.Path()));
  }
  const ToolRun bad = Play({L"--fast", L"--write", TempPath(L"x-%d.wav"), wav});
  EXPECT_EQ(kUsage, bad.exitCode) << Describe(bad);
}

// An output that cannot be made fails with its own code and one line naming
// it, before the graph runs; a run that fails leaves no WAV behind.
TEST_F(PlayToolTest, OutputsThatCannotBeMadeFailClearly) {
  const std::wstring wav = Wav(8000, 1, 16, 300);
  const std::wstring nowhere = TempPath(L"no-such-dir") + L"\\out";
  for (const wchar_t* option : {L"--write", L"--timeline", L"--report"}) {
    SCOPED_TRACE(Narrow(option));
    const ToolRun run = Play({L"--json", L"--fast", option, nowhere, wav});
    EXPECT_EQ(kOutputFailed, run.exitCode) << Describe(run);
    const std::vector<std::string> errors = PlayerErrors(run);
    ASSERT_EQ(1u, errors.size()) << Describe(run);
    EXPECT_NE(std::string::npos, errors[0].find(Narrow(nowhere))) << errors[0];
    const ReportJson report = Report(run);
    EXPECT_EQ("output-failed", report["result"].String());
    EXPECT_FALSE(report.Has("filters")) << "the graph was built: " << run.out;
  }
  // A file that does not play keeps no WAV it created for it.
  const ScopedTempFile unplayed(L"unplayed.wav");
  const ToolRun missing =
      Play({L"--fast", L"--write", unplayed.Path(), RandomBytes(L"no-audio.avi", 4000)});
  EXPECT_NE(kComplete, missing.exitCode) << Describe(missing);
  EXPECT_FALSE(FileExists(unplayed.Path())) << "a file that did not play left its WAV";
  const ScopedTempFile written(L"ended-early.wav");
  const ToolRun early =
      Play({L"--fast", L"--write", written.Path(), RandomBytes(L"noise.mp3", 40000)});
  EXPECT_EQ(kEndedEarly, early.exitCode) << Describe(early);
  EXPECT_FALSE(FileExists(written.Path())) << "a failed run left its WAV";
}

}  // namespace
}  // namespace tacemo::testing
