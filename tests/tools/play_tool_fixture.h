#pragma once

// The tests of build/<arch>/tacemo-play.exe drive it as a user does: a new
// process, real files, the real graph manager, the module registered or not.
// What they share: its exit codes, running it, reading what it wrote, and the
// fixture that registers the module and makes the media each test plays.

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doubles/avi_file.h"
#include "report_json.h"
#include "support/riff_bytes.h"
#include "support/wav_file.h"
#include "tool_process.h"

namespace tacemo::testing {

using support::PcmDataBytes;
using support::PutChunk;
using support::PutLittleEndian;
using support::PutTag;
using support::RiffBytes;
using support::ScopedTempFile;
using support::TempPath;
using support::WritePcmWav;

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

inline std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

inline std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

inline ToolRun Play(const std::vector<std::wstring>& args) {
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

inline std::string Describe(const ToolRun& run) {
  return "exit " + std::to_string(run.exitCode) + (run.timedOut ? " (timed out)" : "") +
         "\n--- stdout:\n" + run.out + "\n--- stderr:\n" + run.err;
}

// The player's own lines on standard error; Wine's GStreamer and audio
// drivers may add theirs.
inline std::vector<std::string> PlayerErrors(const ToolRun& run) {
  std::vector<std::string> errors;
  for (const std::string& line : Lines(run.err)) {
    if (line.rfind("tacemo-play:", 0) == 0) errors.push_back(line);
  }
  return errors;
}

// The run ended with exitCode and one line of the player's own on standard
// error, naming each of `said`. Call through ASSERT_NO_FATAL_FAILURE.
inline void ExpectOneError(const ToolRun& run, int exitCode,
                           std::initializer_list<std::string> said) {
  EXPECT_EQ(exitCode, run.exitCode) << Describe(run);
  const std::vector<std::string> errors = PlayerErrors(run);
  ASSERT_EQ(1u, errors.size()) << Describe(run);
  for (const std::string& text : said) {
    EXPECT_NE(std::string::npos, errors[0].find(text)) << errors[0];
  }
}

inline ReportJson Report(const ToolRun& run) {
  ReportJson report;
  EXPECT_TRUE(ReportJson::Parse(run.out, &report)) << "not one JSON document:\n" << Describe(run);
  return report;
}

// A member the test goes on to read: absent, it would read as null, 0 or "",
// which some checks would take for a pass.
inline ::testing::AssertionResult HasMember(const ReportJson& object, const char* key,
                                            ReportJson::Kind kind) {
  if (!object.Has(key)) return ::testing::AssertionFailure() << "no \"" << key << "\"";
  if (object[key].GetKind() != kind) {
    return ::testing::AssertionFailure() << "\"" << key << "\" is of another kind";
  }
  return ::testing::AssertionSuccess();
}

inline bool HasEvent(const ReportJson& report, const char* name) {
  for (const ReportJson& event : report["events"].Items()) {
    if (event["name"].String() == name) return true;
  }
  return false;
}

inline HRESULT CallModuleExport(const char* name) {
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

// The report lines of a run of many files: each file's, in order, then the
// summary's.
inline std::vector<ReportJson> ReportLines(const ToolRun& run) {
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

inline void ExpectFileReports(const std::vector<ReportJson>& reports,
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

}  // namespace tacemo::testing
