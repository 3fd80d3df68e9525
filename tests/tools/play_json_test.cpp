// The player's JSON report, from a run made up here: the texts the platform
// hands the player come out as valid JSON whatever they hold, the fields keep
// the order the scripts read them in, and the crash report's placeholder is
// the escape the crash filter looks for.

#include <windows.h>

#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "play_report.h"
#include "report_json.h"

namespace tacemo::play {
namespace {

using testing::ReportJson;

// The first call only measures and the second fills the string. The length is passed explicitly,
// so no terminator is counted and an embedded null would be kept. With no flags set, an unpaired
// surrogate is converted to U+FFFD (EF BF BD) instead of failing the call. Empty text gives an
// empty string.
std::string Utf8(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8;
}

// A run that reached every stage, so that the report has all its fields.
struct MadeUpRun {
  // The summary holds pointers to the sibling members, so a test can still change facts, plan or
  // record after construction and the report shows the change. A copy of the run would go on
  // pointing into the original, which is why each test builds its own in place.
  MadeUpRun() {
    facts.filters.push_back({L"Source", GUID_NULL});
    AudioPathFacts path;
    path.stream = 1;
    path.pin = L"Stream 00";
    path.filters = {L"Source", L"Velostra Tacemo"};
    facts.audioPaths.push_back(path);
    facts.audioStreams = 1;
    // Media times count 100 ns units, so this is 3 s and the pause below falls at 1 s. The fields
    // named seconds are plain doubles.
    facts.duration = 30000000;
    plan.stop = 30000000;
    plan.duration = 30000000;
    plan.pauseAt = 10000000;
    plan.pauseSeconds = 0.5;
    PassRecord pass;
    pass.played = 12345678;  // 1.2345678 s
    pass.clockSeconds = 1.5;
    // The clock time less this gives the lateness: 1.5 - 1.23456 = 0.26544 s, reported as 265.4
    // ms. These values have more digits than the report prints, so that rounding shows.
    pass.expectedSeconds = 1.23456;
    pass.completed = true;
    record.passes.push_back(pass);
    record.clockSeconds = 1.5;
    // One entry for the one audio path, left at its defaults: no statistics were read, and the
    // path's "stream" is null until a test fills them in.
    record.paths.resize(1);
    record.events.push_back({1, 0, 2.0});
    summary.file = L"C:\\media\\a.wav";
    summary.facts = &facts;
    summary.plan = &plan;
    summary.record = &record;
  }
  GraphFacts facts;
  PlayPlan plan;
  PlayRecord record;
  RunSummary summary;
};

struct TextCase {
  const char* name;
  std::wstring text;
  std::string expected;  // as the parsed report gives it back, UTF-8
};

TEST(PlayJsonTest, TextsFromThePlatformComeOutAsValidJson) {
  // Some literals are split because a hex escape takes every hex digit after it: "\x01d" would be
  // a single character, not \x01 and then d. The pair D83C DFB5 is U+1F3B5, four bytes in UTF-8.
  const TextCase cases[] = {
      {"plain", L"C:\\media\\a.wav", "C:\\media\\a.wav"},
      {"quotes and backslashes", L"Z:\\say \"hi\"\\x.wav", "Z:\\say \"hi\"\\x.wav"},
      {"control characters",
       L"a\tb\nc\x01"
       L"d\x1f",
       "a\tb\nc\x01"
       "d\x1f"},
      {"non-ASCII", L"caf\x00E9 \x4E2D.wav", "caf\xC3\xA9 \xE4\xB8\xAD.wav"},
      {"outside the BMP", L"\xD83C\xDFB5.flac", "\xF0\x9F\x8E\xB5.flac"},
      // A lone surrogate is no character: it must not make the report invalid.
      {"a lone surrogate",
       L"a\xD800"
       L"b.wav",
       "a\xEF\xBF\xBD"
       "b.wav"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    MadeUpRun run;
    run.summary.file = c.text;
    run.summary.facts = nullptr;
    // The same text goes in as a filter's name as well as the file, so a nested string is checked
    // along with a top-level one.
    run.facts.filters[0].name = c.text;
    run.summary.facts = &run.facts;
    const std::string out = Utf8(FormatJsonReport(run.summary));
    ASSERT_EQ('\n', out.back());
    // The first line feed must be the last character. The case with a line feed in its text passes
    // only if that one is written as an escape, which keeps a report to one line for readers that
    // split the output by lines.
    EXPECT_EQ(out.size() - 1, out.find('\n')) << "not one line";
    ReportJson report;
    ASSERT_TRUE(ReportJson::Parse(out, &report)) << out;
    EXPECT_EQ(c.expected, report["file"].String()) << out;
    EXPECT_EQ(c.expected, report["filters"].Items().at(0)["name"].String()) << out;
  }
}

TEST(PlayJsonTest, FieldsKeepTheirOrderAndRounding) {
  MadeUpRun run;
  const std::string out = Utf8(FormatJsonReport(run.summary));
  // The ordered kind keeps the keys as written; plain nlohmann::json would sort them and hide a
  // change of order. The false turns exceptions off, so bad JSON comes back as a discarded value.
  const auto parsed = nlohmann::ordered_json::parse(out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << out;
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  // The whole list is compared, so a top-level field that is added, dropped or moved fails here
  // and this list must change with it. Keys inside nested objects are not looked at.
  const std::vector<std::string> expected = {"tool",
                                             "version",
                                             "arch",
                                             "result",
                                             "exitCode",
                                             "error",
                                             "file",
                                             "unixFile",
                                             "builtInTone",
                                             "module",
                                             "renderResult",
                                             "mediaDuration",
                                             "filters",
                                             "audioPath",
                                             "mediaType",
                                             "audioStreams",
                                             "container",
                                             "audioPaths",
                                             "skippedStreams",
                                             "start",
                                             "stop",
                                             "rate",
                                             "rateReported",
                                             "rateNote",
                                             "loops",
                                             "timeout",
                                             "fast",
                                             "clock",
                                             "played",
                                             "clockTime",
                                             "expectedClockTime",
                                             "speed",
                                             "completeLateMs",
                                             "passes",
                                             "pause",
                                             "samplesRendered",
                                             "events"};
  EXPECT_EQ(expected, keys) << out;
  // Seconds to the millisecond, lateness to a tenth of one. Read leniently:
  // the library aborts on a value of another kind.
  ReportJson report;
  ASSERT_TRUE(ReportJson::Parse(out, &report)) << out;
  // Exact comparison works because the rounded digits in the text parse to the same double as the
  // literal. 1.2345678 s becomes 1.235, and the speed below is 1.2345678 / 1.5 = 0.82304, cut to
  // 0.823.
  EXPECT_EQ(1.235, report["played"].Number()) << out;
  EXPECT_EQ(265.4, report["completeLateMs"].Number()) << out;
  EXPECT_EQ(0.823, report["speed"].Number()) << out;
  EXPECT_TRUE(report["error"].IsNull()) << out;
  // The key has to be present with a null value, not left out, so both are checked.
  EXPECT_TRUE(report["audioPaths"].Items().at(0).Has("stream")) << out;
  EXPECT_TRUE(report["audioPaths"].Items().at(0)["stream"].IsNull())
      << "no statistics read: " << out;
}

// Each stream says, next to its digest, whether the digest is expected to
// repeat: from its format, null where the format does not tell.
TEST(PlayJsonTest, StreamSaysWhetherItsDigestRepeatsNextToTheDigest) {
  struct Case {
    const char* name;
    GUID byteStream;
    const char* expected;  // as the report writes it
  };
  // The two cases differ only in the byte stream's subtype. The offered format is the same PCM in
  // both, so the answer has to come from what the file is.
  for (const Case& c : {Case{"PCM from a WAVE", MEDIASUBTYPE_WAVE, "true"},
                        Case{"PCM from a file that does not tell", GUID_NULL, "null"}}) {
    SCOPED_TRACE(c.name);
    MadeUpRun run;
    ConnectedType& offered = run.facts.audioPaths[0].identity.offered;
    offered.majorType = MEDIATYPE_Audio;
    offered.subType = MEDIASUBTYPE_PCM;
    offered.hasWaveFormat = true;
    offered.formatTag = WAVE_FORMAT_PCM;
    run.facts.audioPaths[0].identity.byteStream = c.byteStream;
    // A successful result and a filled-in size stand for statistics that were read, which makes
    // "stream" an object here and not the null of the test above.
    run.record.paths[0].statsResult = S_OK;
    run.record.paths[0].stats.size = sizeof(TACEMO_RENDERER_STATS);
    const std::wstring digest = L"0123456789abcdef0123456789abcdef";
    run.summary.md5 = {digest};
    const std::string out = Utf8(FormatJsonReport(run.summary));
    const auto parsed = nlohmann::ordered_json::parse(out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << out;
    const auto& stream = parsed["audioPaths"][0]["stream"];
    std::vector<std::string> keys;
    for (const auto& item : stream.items()) keys.push_back(item.key());
    const auto md5 = std::find(keys.begin(), keys.end(), "md5");
    // Both checks must stop the test: without "md5" there is no next element to step to, and with
    // "md5" as the last key the next one is the end, which must not be dereferenced.
    ASSERT_NE(keys.end(), md5) << out;
    ASSERT_NE(keys.end(), md5 + 1) << out;
    EXPECT_EQ("md5Repeatable", *(md5 + 1)) << out;
    // dump() gives the value as JSON text, so a string "true" would come out with its quotes and
    // not match.
    EXPECT_EQ(c.expected, stream["md5Repeatable"].dump()) << out;
  }
}

// The crash filter writes the crash line where the report's first "\u0001"
// stands (SetCrashJson), so the message must come out as exactly that escape.
TEST(PlayJsonTest, CrashPlaceholderIsTheEscapeTheCrashFilterFinds) {
  MadeUpRun run;
  run.summary.status = PlayStatus::Fail(ExitCode::kCrashed, L"\x01");
  const std::string out = Utf8(FormatJsonReport(run.summary));
  // The C++ escapes here spell a backslash, a u and four digits in the output, not the control
  // character itself.
  const size_t at = out.find("\"error\":\"\\u0001\"");
  ASSERT_NE(std::string::npos, at) << out;
  // The text "error":" with its quotes and colon is 9 characters long, so at + 9 is where the
  // backslash stands. An earlier escape, in any field before the error, would give a smaller
  // position, and the crash line would land in that field.
  EXPECT_EQ(at + 9, out.find("\\u0001")) << "the first escape is the error's: " << out;
}

TEST(PlayJsonTest, BatchSummaryKeysFailuresByExitCode) {
  BatchSummary batch;
  batch.listed = 3;
  batch.files = 3;
  batch.passed = 1;
  // Pairs of exit code and number of files, given out of order on purpose of the check: the report
  // lists them as "3" and then "8", as strings because JSON keys must be. With the one passed they
  // add up to the 3 files.
  batch.failed = {{8, 1}, {3, 1}};
  batch.mediaSeconds = 61.4286;
  batch.wallSeconds = 0.5274;
  // The code is set apart from the counts: the summary repeats this one, 8, although 3 is the
  // lower key.
  batch.code = ExitCode::kEndedEarly;
  // The text is compared whole, so field order, spacing and the closing line feed count too. Times
  // are rounded to the millisecond: 61.4286 gives 61.429 and 0.5274 gives 0.527.
  const std::string out = Utf8(FormatJsonBatchSummary(batch));
  EXPECT_EQ(
      "{\"tool\":\"tacemo-play\",\"summary\":true,\"result\":\"ended-early\",\"exitCode\":8,"
      "\"files\":3,\"listed\":3,\"passed\":1,\"failed\":{\"3\":1,\"8\":1},\"mediaTime\":61.429,"
      "\"clockTime\":0.527,\"interrupted\":false}\n",
      out);
}

}  // namespace
}  // namespace tacemo::play
