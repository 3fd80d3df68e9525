// The lines between the player and its workers: any name a file can have
// crosses as it was, and a report is cut at its end mark only.

#include "batch_protocol.h"

#include <gtest/gtest.h>
#include <string>

namespace tacemo::play {
namespace {

// The three strings of input are, in order, file, unixFile and unixName; the cases leave unused
// ones empty.
struct NameCase {
  const char* name;
  MediaInput input;
};

TEST(BatchProtocolTest, EveryNameCrossesOneLineAsItWas) {
  const NameCase cases[] = {
      {"WindowsPath", {L"C:\\media\\a b.wav", L"", L""}},
      {"UnixPathAndShownName", {L"", L"/tmp/links/media-1.wav", L"/media/back\\slash.wav"}},
      {"SeparatorsInTheName", {L"C:\\odd\tname\n with lines \r.wav", L"", L""}},
      {"OutsideAscii", {L"", L"/media/\u00e9t\u00e9 \u97f3\u697d \U0001F3B5.flac", L""}},
      {"BuiltInTone", {L"", L"", L""}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = EncodeRequest(1234, c.input);
    // The first newline must also be the last character, so a newline inside a name has to be
    // encoded as something else. DecodeRequest is then given the line without its newline.
    ASSERT_EQ('\n', line.back());
    EXPECT_EQ(line.size() - 1, line.find('\n')) << line;
    int number = 0;
    MediaInput decoded;
    ASSERT_TRUE(DecodeRequest(line.substr(0, line.size() - 1), &number, &decoded)) << line;
    EXPECT_EQ(1234, number);
    EXPECT_TRUE(decoded.file == c.input.file);
    EXPECT_TRUE(decoded.unixFile == c.input.unixFile);
    EXPECT_TRUE(decoded.unixName == c.input.unixName);
  }
}

TEST(BatchProtocolTest, MalformedRequestsAreRefused) {
  int number = 0;
  MediaInput input;
  // In turn: no fields, too few fields, a request number of zero, one that is not a number, and
  // two name fields that do not decode.
  for (const char* line : {"", "1", "1 - -", "0 - - -", "x - - -", "1 4g - -", "1 414 - -"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(DecodeRequest(line, &number, &input));
  }
}

TEST(BatchProtocolTest, TheReportEndsAtTheMarkOnly) {
  FileOutcome sent;
  sent.code = ExitCode::kEndedEarly;
  sent.mediaSeconds = 61.429;
  const std::string report = "{\"file\":\"a\\u001e.wav\"}\nd41d8cd98f00b204e9800998ecf8427e  a\n";
  const std::string mark = EncodeEnd(sent);
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    size_t reportBytes;
  };
  // Bytes after the mark belong to the next report and must not disturb the search. A mark cut
  // after five characters is not found yet, and one that follows other text on its line is no
  // mark.
  const Case cases[] = {
      {"ReportThenMark", report + mark + "{\"next\"", true, report.size()},
      {"MarkAlone", mark, true, 0},
      {"MarkNotYetWhole", report + mark.substr(0, 5), false, 0},
      {"NoMark", report, false, 0},
      {"MarkByteInsideALine", std::string("x") + kEndMark + "end 0 1.0\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 99 so that the MarkAlone case shows a real zero being written.
    size_t reportBytes = 99, used = 0;
    FileOutcome outcome;
    ASSERT_EQ(c.found, FindEnd(c.bytes, &reportBytes, &used, &outcome));
    if (!c.found) continue;
    EXPECT_EQ(c.reportBytes, reportBytes);
    // The used count covers the report and its mark, so the next report starts at that offset.
    EXPECT_EQ(c.reportBytes + mark.size(), used);
    EXPECT_EQ(ExitCode::kEndedEarly, outcome.code);
    EXPECT_NEAR(61.429, outcome.mediaSeconds, 1e-6);
  }
}

}  // namespace
}  // namespace tacemo::play
