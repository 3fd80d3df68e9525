// What the player proves was delivered: --md5, --write, --timeline and the
// outputs of many files, and outputs that cannot be made.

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
    ASSERT_NO_FATAL_FAILURE(ExpectOneError(run, kUsage, {"%n"}));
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
    ASSERT_NO_FATAL_FAILURE(ExpectOneError(run, kOutputFailed, {Narrow(nowhere)}));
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
