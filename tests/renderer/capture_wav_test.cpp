// The kit's capture_wav example end to end: a WAV through the platform's
// graph into the built Tacemo.ax, unregistered, comes out as a WAV of the same
// format holding the same PCM bytes.
#include <windows.h>

#include <mmreg.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/wav_file.h"

namespace tacemo::testing {
namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

// A file that cannot be opened and a read that fails both give an empty vector. ParseWave turns
// that into an empty Wave, so a missing output shows up as a failed size check in the test.
std::vector<BYTE> ReadFileBytes(const std::wstring& path) {
  std::vector<BYTE> bytes;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty() &&
      !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    read = 0;
  }
  // ReadFile may deliver fewer bytes than asked for, so the vector is cut to what arrived.
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

// Bytes 24 08 00 00 (hex) give 0x824. The cast keeps a top byte of 0x80 or more from being shifted
// into the sign bit of an int.
DWORD Le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

// A RIFF/WAVE file's chunks, checked for consistent sizes: its format and
// data, or empty vectors when the file is malformed.
struct Wave {
  std::vector<BYTE> format;
  std::vector<BYTE> data;
};

Wave ParseWave(const std::vector<BYTE>& file) {
  Wave wave;
  // The RIFF size leaves out its own eight-byte header: a file of 1044 bytes must state 1036. The
  // length check comes first so that the reads at 4 and 8 stay inside the file.
  if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 ||
      memcmp(file.data() + 8, "WAVE", 4) != 0 || Le32(file.data() + 4) != file.size() - 8) {
    return wave;
  }
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const DWORD length = Le32(file.data() + at + 4);
    // A chunk that runs past the end voids the whole file, the chunks already taken included.
    if (at + 8 + length > file.size()) return Wave{};
    const std::vector<BYTE> body(file.begin() + at + 8, file.begin() + at + 8 + length);
    if (memcmp(file.data() + at, "fmt ", 4) == 0) wave.format = body;
    if (memcmp(file.data() + at, "data", 4) == 0) wave.data = body;
    // Chunks start at even offsets, and the pad byte is not part of the stated length: a 5-byte
    // chunk at 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    at += 8 + length + (length & 1);
  }
  return wave;
}

// The process's exit code, or -1 when it cannot start or does not end in time.
int RunProgram(const std::wstring& commandLine) {
  // CreateProcessW may write into its command line, so it gets a writable copy.
  std::wstring line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  int code = -1;
  // Generous: the media lasts half a second.
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) code = static_cast<int>(exitCode);
  } else {
    // A hanging program must not outlive the test. The code stays -1, whatever exit code is set
    // here.
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  return code;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

struct FormatCase {
  const char* name;
  DWORD rate;
  WORD channels;
  WORD bits;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class CaptureWavTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  std::wstring Command(const std::wstring& input, const std::wstring& output) {
    const std::wstring folder = ProgramFolder();
    return Quoted(folder + L"\\capture_wav.exe") + L" --module " + Quoted(folder + L"\\Tacemo.ax") +
           L" " + Quoted(input) + L" " + Quoted(output);
  }
};

TEST_P(CaptureWavTest, WritesTheSamePcmInTheSameFormat) {
  const FormatCase& c = GetParam();
  support::ScopedTempFile input(L"capture-in.wav");
  support::ScopedTempFile output(L"capture-out.wav");
  ASSERT_EQ(support::WritePcmWav(input.Path(), c.rate, c.channels, c.bits, 500), S_OK);
  ASSERT_EQ(RunProgram(Command(input.Path(), output.Path())), 0);

  const Wave in = ParseWave(ReadFileBytes(input.Path()));
  const Wave out = ParseWave(ReadFileBytes(output.Path()));
  // Without this check, two files with no data chunk would compare equal below.
  ASSERT_EQ(in.data.size(), support::PcmDataBytes(c.rate, c.channels, c.bits, 500));
  ASSERT_GE(out.format.size(), sizeof(PCMWAVEFORMAT)) << "no fmt chunk";
  // The connected format may carry cbSize: the fields a PCM format has match.
  EXPECT_EQ(memcmp(out.format.data(), in.format.data(), sizeof(PCMWAVEFORMAT)), 0);
  EXPECT_EQ(out.data.size(), in.data.size());
  EXPECT_TRUE(out.data == in.data) << "the PCM bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureWavTest,
                         ::testing::Values(FormatCase{"Stereo16Bit48k", 48000, 2, 16},
                                           FormatCase{"Mono16Bit22k", 22050, 1, 16},
                                           FormatCase{"Mono8Bit8k", 8000, 1, 8}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters and digits.
                           return std::string(info.param.name);
                         });

TEST_F(CaptureWavTest, AFileThatCannotBeRenderedLeavesNoOutput) {
  support::ScopedTempFile input(L"capture-none.wav");  // never written
  support::ScopedTempFile output(L"capture-none-out.wav");
  // 1 is the program's own refusal. RunProgram's -1 for a failed start or a timeout would not pass
  // for it.
  EXPECT_EQ(RunProgram(Command(input.Path(), output.Path())), 1);
  EXPECT_EQ(GetFileAttributesW(output.Path().c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tacemo::testing
