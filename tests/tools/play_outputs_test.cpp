// The player's output sinks and paths, driven by hand: a format that changes
// mid-stream, which no file the tests can write makes the platform deliver,
// the rules of the output patterns and names and the timeline's fields, the
// gaps the HTML page marks, and an output file put in place whole or not at
// all. (A full disk, a folder removed mid-run and names from a shell:
// tests/scripts/play_outputs_test.sh.)

#include <windows.h>

#include <mmreg.h>
#include <uuids.h>

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "html_report.h"
#include "output_file.h"
#include "output_paths.h"
#include "report_sink.h"
#include "support/wav_file.h"
#include "timeline_sink.h"
#include "wav_sink.h"

namespace tacemo::play {
namespace {

using support::ScopedTempFile;

// A wave type whose block lives in the struct.
struct WaveType {
  WaveType(DWORD rate, WORD channels) {
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.cbSize = 0;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof(format);
    type.pbFormat = reinterpret_cast<BYTE*>(&format);
  }
  WaveType(const WaveType&) = delete;
  WAVEFORMATEX format = {};
  AM_MEDIA_TYPE type = {};
};

class WavSinkTest : public ::testing::Test {
 protected:
  void Sample(WavSink* sink, const std::vector<BYTE>& bytes) {
    TACEMO_SAMPLE_INFO info = {};
    info.size = sizeof(info);
    info.length = static_cast<LONG>(bytes.size());
    info.data = bytes.data();
    sink->OnSample({&info, index++, std::nullopt});
  }
  std::string Contents(const std::wstring& path) {
    std::string bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got != 0) {
      bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
  }

  ScopedTempFile file{L"sink.wav"};
  ULONGLONG index = 0;
};

TEST_F(WavSinkTest, FormatChangeMidStreamRefusesAndLeavesNoFile) {
  WavSink sink(file.Path());
  ASSERT_EQ(S_OK, sink.Open());
  const WaveType first(48000, 2), second(44100, 2);
  sink.OnType(first.type);
  Sample(&sink, std::vector<BYTE>(400, 7));
  sink.OnType(second.type);
  Sample(&sink, std::vector<BYTE>(400, 9));
  EXPECT_NE(std::wstring::npos, sink.Failure().find(L"changed mid-stream"));
  EXPECT_FALSE(sink.Finish(true));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.Path().c_str()));
}

// A type repeated by a sample, or a new one before any data, is no change.
TEST_F(WavSinkTest, SameTypeAgainOrANewOneBeforeDataIsKept) {
  WavSink sink(file.Path());
  ASSERT_EQ(S_OK, sink.Open());
  const WaveType early(8000, 1), connected(22050, 1), again(22050, 1);
  sink.OnType(early.type);
  sink.OnType(connected.type);
  Sample(&sink, std::vector<BYTE>(3, 1));  // odd: the chunk is padded
  sink.OnType(again.type);
  Sample(&sink, std::vector<BYTE>(4, 2));
  EXPECT_TRUE(sink.Failure().empty());
  ASSERT_TRUE(sink.Finish(true));
  const std::string bytes = Contents(file.Path());
  // The 16-byte PCM fmt chunk, then 7 data bytes and the pad.
  ASSERT_EQ(44u + 8, bytes.size());
  DWORD riff = 0, fmt = 0, rate = 0, data = 0;
  memcpy(&riff, bytes.data() + 4, 4);
  memcpy(&fmt, bytes.data() + 16, 4);
  memcpy(&rate, bytes.data() + 24, 4);
  memcpy(&data, bytes.data() + 40, 4);
  EXPECT_EQ(bytes.size() - 8, riff);
  EXPECT_EQ(16u, fmt);
  EXPECT_EQ(22050u, rate);
  EXPECT_EQ(7u, data);
  EXPECT_EQ(std::string("\1\1\1\2\2\2\2", 7), bytes.substr(44, 7));
}

// A failed run keeps nothing, though the data were fine.
TEST_F(WavSinkTest, FailedRunDeletesTheFile) {
  WavSink sink(file.Path());
  ASSERT_EQ(S_OK, sink.Open());
  const WaveType type(8000, 1);
  sink.OnType(type.type);
  Sample(&sink, std::vector<BYTE>(16, 3));
  EXPECT_FALSE(sink.Finish(false));
  EXPECT_TRUE(sink.Failure().empty());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.Path().c_str()));
}

// Beyond what the RIFF sizes can describe, the writing stops and the file
// goes: a limit of 100 bytes stands for the 4 GiB here.
TEST_F(WavSinkTest, MoreThanAWavHoldsRefusesAndLeavesNoFile) {
  constexpr ULONGLONG kLimit = 100;  // 36 bytes of RIFF header and fmt, then 64 of data
  WavSink sink(file.Path(), kLimit);
  ASSERT_EQ(S_OK, sink.Open());
  const WaveType type(8000, 1);
  sink.OnType(type.type);
  Sample(&sink, std::vector<BYTE>(60, 1));
  Sample(&sink, std::vector<BYTE>(4, 1));  // exactly at the limit
  EXPECT_TRUE(sink.Failure().empty());
  Sample(&sink, std::vector<BYTE>(2, 1));
  EXPECT_NE(std::wstring::npos, sink.Failure().find(L"4 GiB"));
  EXPECT_EQ(64u, sink.DataBytes());
  EXPECT_FALSE(sink.Finish(true));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.Path().c_str()));
}

// A stream as the page's sink hears it: 10 ms samples of 48 kHz stereo,
// their starts in ms; a negative start is a flush before a sample there.
struct PageCase {
  const char* name;
  std::vector<double> startsMs;
  const char* counted;  // the page's count
  std::vector<std::string> marks;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

const PageCase kPageCases[] = {
    {"Contiguous", {0, 10, 20, 30, 40}, "0 gaps", {}},
    // Matroska's rounding: 1 ms either way of the audio's time.
    {"MillisecondRounding", {0, 11, 19, 31, 39, 50}, "0 gaps", {}},
    {"HoleOf5Ms", {0, 10, 20, 35, 45}, "1 gap", {"gap of 5.000 ms"}},
    {"HoleOf5MsAmidRounding", {0, 11, 19, 36, 44}, "1 gap", {"gap of 6.000 ms"}},
    // An overlap is a departure too, but the page marks only gaps.
    {"OverlapOf5Ms", {0, 10, 20, 25, 35}, "0 gaps", {}},
    {"FlushStartsANewRun", {0, 10, 20, -500, 510}, "0 gaps", {}},
};

class ReportPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ReportPageTest, MarksTheGapsTheRendererCounts) {
  const PageCase& c = GetParam();
  WaveType wave(48000, 2);
  ReportSink sink;
  sink.OnType(wave.type);
  std::vector<BYTE> bytes(1920);  // 10 ms
  ULONGLONG index = 0;
  for (const double startMs : c.startsMs) {
    if (startMs < 0) sink.OnFlush();
    const REFERENCE_TIME start =
        static_cast<REFERENCE_TIME>((startMs < 0 ? -startMs : startMs) * 1e4);
    TACEMO_SAMPLE_INFO info = {};
    info.size = sizeof(info);
    info.flags = TACEMO_SAMPLE_TIME_VALID | TACEMO_SAMPLE_STOP_VALID | TACEMO_SAMPLE_NO_CLOCK;
    info.start = start;
    info.stop = start + 100000;
    info.length = static_cast<LONG>(bytes.size());
    info.data = bytes.data();
    sink.OnSample({&info, index++, std::nullopt});
  }
  HtmlReportInput input;
  input.file = L"C:\\stream.mkv";
  input.result = L"complete";
  input.clocked = false;
  HtmlStream stream;
  stream.label = L"audio stream 1";
  stream.samples = &sink.Stream();
  input.streams.push_back(stream);
  const std::string page = FormatHtmlReport(input);
  EXPECT_NE(page.find(std::string(" ") + c.counted + " (orange lines)"), std::string::npos)
      << c.counted;
  std::vector<std::string> marks;
  for (size_t at = page.find("gap of "); at != std::string::npos;
       at = page.find("gap of ", at + 1)) {
    marks.push_back(page.substr(at, page.find('<', at) - at));
  }
  EXPECT_EQ(marks, c.marks);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReportPageTest, ::testing::ValuesIn(kPageCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(OutputPathTest, PatternsExpandOrAreRefused) {
  struct Case {
    const char* name;
    const wchar_t* pattern;
    int file;
    const wchar_t* expanded;  // null: refused
    bool namesEachFile;
  };
  const Case cases[] = {
      {"Plain", L"C:\\out\\a.wav", 3, L"C:\\out\\a.wav", false},
      {"Number", L"a-%n.wav", 12, L"a-12.wav", true},
      {"Percent", L"100%%-%n.csv", 2, L"100%-2.csv", true},
      {"PercentThenN", L"a%%n.csv", 2, L"a%n.csv", false},
      {"Other", L"a-%f.wav", 1, nullptr, false},
      {"Trailing", L"a%", 1, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring path, error;
    const bool ok = ExpandOutputPattern(c.pattern, c.file, &path, &error);
    EXPECT_EQ(c.expanded != nullptr, ok);
    if (ok) {
      EXPECT_EQ(c.expanded, path);
    } else {
      EXPECT_NE(std::wstring::npos, error.find(c.pattern));
    }
    EXPECT_EQ(c.namesEachFile, NamesEachFile(c.pattern));
  }
}

TEST(OutputPathTest, LaterStreamsTakeTheirNumberBeforeTheExtension) {
  EXPECT_EQ(L"C:\\a\\out.wav", StreamOutputPath(L"C:\\a\\out.wav", 1));
  EXPECT_EQ(L"C:\\a\\out-2.wav", StreamOutputPath(L"C:\\a\\out.wav", 2));
  EXPECT_EQ(L"C:\\a.b\\out-3", StreamOutputPath(L"C:\\a.b\\out", 3));
  EXPECT_EQ(L"C:\\a\\.hidden-2", StreamOutputPath(L"C:\\a\\.hidden", 2));
}

TEST(OutputPathTest, NamesThePlatformCannotCreateAreRefused) {
  struct Case {
    const char* name;
    const wchar_t* path;
    const wchar_t* said;  // in the error; null: usable
  };
  const Case cases[] = {
      {"Plain", L"C:\\out\\a-%n.csv", nullptr},
      {"Colon", L"Z:\\tmp\\take 10:42.csv", nullptr},
      {"NonAscii", L"Z:\\tmp\\M\u00FAsica \u65E5\u672C.html", nullptr},
      {"DevicePrefix", L"\\\\?\\C:\\out\\a.wav", nullptr},
      {"NotUtf8", L"Z:\\tmp\\a\uFFFDb.csv", L"not valid UTF-8"},
      {"Quote", L"Z:\\tmp\\say \"hi\".csv", L"'\"'"},
      {"Less", L"Z:\\tmp\\a<b.csv", L"'<'"},
      {"Greater", L"Z:\\tmp\\a>b.csv", L"'>'"},
      {"Bar", L"Z:\\tmp\\a|b.csv", L"'|'"},
      {"Star", L"Z:\\tmp\\a*.csv", L"'*'"},
      {"QuestionMark", L"Z:\\tmp\\a?.csv", L"'?'"},
      {"Tab", L"Z:\\tmp\\a\tb.csv", L"U+0009"},
      {"NewLine", L"Z:\\tmp\\a\nb.csv", L"U+000A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring error;
    EXPECT_EQ(c.said == nullptr, UsableOutputName(c.path, &error));
    if (c.said != nullptr) {
      EXPECT_NE(std::wstring::npos, error.find(c.said)) << ::testing::PrintToString(error);
      EXPECT_NE(std::wstring::npos, error.find(c.path));
    }
  }
}

// The causes a rig acts on, in words, with the code after them.
TEST(OutputResultTest, FailuresAreNamedInWords) {
  struct Case {
    const char* name;
    HRESULT result;
    const wchar_t* said;
  };
  const Case cases[] = {
      {"DiskFull", HRESULT_FROM_WIN32(ERROR_DISK_FULL),
       L"no space left on the disk (ERROR_DISK_FULL"},
      {"HandleDiskFull", HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL),
       L"no space left on the disk (ERROR_HANDLE_DISK_FULL"},
      {"FolderGone", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"the folder does not exist"},
      {"PipeClosed", HRESULT_FROM_WIN32(ERROR_NO_DATA), L"the pipe was closed"},
      {"Other", E_FAIL, L"E_FAIL, 0x80004005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(std::wstring::npos, DescribeOutputResult(c.result).find(c.said))
        << ::testing::PrintToString(DescribeOutputResult(c.result));
  }
}

class OutputFileTest : public ::testing::Test {
 protected:
  static std::string Contents(const std::wstring& path) {
    std::string bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got != 0) {
      bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
  }
  static void Put(const std::wstring& path, const std::string& bytes) {
    OutputFile file(path);
    ASSERT_EQ(S_OK, file.Open());
    ASSERT_EQ(S_OK, file.Write(bytes.data(), bytes.size()));
    ASSERT_EQ(S_OK, file.Commit());
  }
  static bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  ScopedTempFile target{L"output-file.csv"};
};

// Until it is whole the asked name holds the older file; the temporary one
// lies beside it, in the same folder, and is gone once renamed.
TEST_F(OutputFileTest, CommitReplacesTheOlderFileOnlyWhenWhole) {
  Put(target.Path(), "older");
  OutputFile file(target.Path());
  ASSERT_EQ(S_OK, file.Open());
  const std::wstring temporary = file.TemporaryPath();
  EXPECT_EQ(0u, temporary.rfind(target.Path() + L".", 0)) << ::testing::PrintToString(temporary);
  ASSERT_EQ(S_OK, file.Write("new", 3));
  ASSERT_EQ(S_OK, file.WriteAt(0, "N", 1));
  ASSERT_EQ(S_OK, file.Write(" lines", 6));
  EXPECT_EQ("older", Contents(target.Path()));
  EXPECT_EQ(S_OK, file.Commit());
  EXPECT_EQ("New lines", Contents(target.Path()));
  EXPECT_FALSE(Exists(temporary));
}

// A failure, or a run that never reaches its end, leaves nothing of the name:
// no temporary file, and no older file that would read as this run's.
TEST_F(OutputFileTest, FailureOrDiscardLeavesNothingOfTheName) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed" : "discarded");
    Put(target.Path(), "older");
    std::wstring temporary;
    {
      OutputFile file(target.Path());
      ASSERT_EQ(S_OK, file.Open());
      temporary = file.TemporaryPath();
      ASSERT_EQ(S_OK, file.Write("half", 4));
      if (fail) {
        // A write at an offset no file can reach fails; the first failure sticks.
        const HRESULT hr = file.WriteAt(~0ull >> 1, "x", 1);
        ASSERT_TRUE(FAILED(hr));
        EXPECT_EQ(hr, file.Write("more", 4));
        EXPECT_EQ(hr, file.Commit());
      } else {
        file.Discard();
      }
    }
    EXPECT_FALSE(Exists(target.Path()));
    EXPECT_FALSE(Exists(temporary));
  }
}

TEST(TimelineFieldTest, CsvQuotesWhatNeedsItAndTimesStayExact) {
  EXPECT_EQ("plain", CsvField("plain"));
  EXPECT_EQ("\"a, b\"", CsvField("a, b"));
  EXPECT_EQ("\"say \"\"hi\"\"\"", CsvField("say \"hi\""));
  EXPECT_EQ("\"two\nlines\"", CsvField("two\nlines"));
  EXPECT_EQ("0.0000", Milliseconds(0));
  EXPECT_EQ("0.0001", Milliseconds(1));
  EXPECT_EQ("1234.5678", Milliseconds(12345678));
  EXPECT_EQ("-2.5000", Milliseconds(-25000));
}

}  // namespace
}  // namespace tacemo::play
