// The player's verdict on a finished run and the order it numbers a file's
// streams in, from figures made up here: the cases a real file shows only
// now and then (a platform that cuts a stream) or not yet (a filter that
// counts unscheduled samples).

#include <windows.h>

#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "graph_session.h"
#include "play_report.h"

namespace tacemo::play {
namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

struct Stream {
  const wchar_t* pin;
  std::optional<double> lengthSeconds;  // the pin's own; unset: it reports none
  double coveredSeconds;                // what its renderer rendered
  ULONGLONG samplesRendered = 100;
  ULONGLONG samplesUnscheduled = 0;
  bool statsWithUnscheduled = true;  // a module built after the field
};

struct VerdictCase {
  const char* name;
  double fileSeconds;  // the graph's duration, the range played
  std::vector<Stream> streams;
  ExitCode expected;
  const wchar_t* message;  // part of the failure line; null for success
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

// One pass to EC_COMPLETE over the whole file, each stream into its own
// renderer.
TEST_P(VerdictTest, JudgesEachStreamByItsOwnLength) {
  const VerdictCase& c = GetParam();
  PlayPlan plan;
  plan.stop = static_cast<REFERENCE_TIME>(c.fileSeconds * kSecond);
  plan.duration = plan.stop;
  GraphFacts facts;
  facts.duration = plan.stop;
  PlayRecord record;
  PassRecord pass;
  pass.completed = true;
  pass.played = plan.stop;
  record.passes.push_back(pass);
  long long samples = 0;
  for (size_t i = 0; i < c.streams.size(); ++i) {
    const Stream& stream = c.streams[i];
    AudioPathFacts path;
    path.stream = static_cast<int>(i) + 1;
    path.pin = stream.pin;
    path.identity.pinName = stream.pin;
    if (stream.lengthSeconds) {
      path.identity.length = static_cast<REFERENCE_TIME>(*stream.lengthSeconds * kSecond);
    }
    facts.audioPaths.push_back(path);
    PathRecord figures;
    figures.statsResult = S_OK;
    figures.stats.size = stream.statsWithUnscheduled
                             ? sizeof(TACEMO_RENDERER_STATS)
                             : offsetof(TACEMO_RENDERER_STATS, samplesUnscheduled);
    figures.stats.samplesRendered = stream.samplesRendered;
    // An older module leaves the field as the caller had it: garbage here.
    figures.stats.samplesUnscheduled = stream.statsWithUnscheduled ? stream.samplesUnscheduled : 77;
    figures.stats.mediaTimeCovered = static_cast<REFERENCE_TIME>(stream.coveredSeconds * kSecond);
    record.paths.push_back(figures);
    samples += static_cast<long long>(stream.samplesRendered);
  }
  record.samplesRendered = samples;

  const PlayStatus status = JudgeRendered(plan, 1.0, facts, record, false);
  EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(status.code));
  if (c.message != nullptr) {
    EXPECT_NE(std::wstring::npos, status.message.find(c.message)) << "message: " << status.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, VerdictTest,
    ::testing::Values(
        VerdictCase{"ShorterTrackComplete",
                    7,
                    {{L"Stream 00", 3.0, 3.0}, {L"Stream 01", 7.0, 7.0}},
                    ExitCode::kComplete,
                    nullptr},
        VerdictCase{"LongerTrackCutShort",
                    7,
                    {{L"Stream 00", 3.0, 3.0}, {L"Stream 01", 7.0, 3.77}},
                    ExitCode::kEndedEarly,
                    L"audio stream 2 (pin \"Stream 01\") rendered 3.770 s"},
        VerdictCase{"NoOwnLengthFallsBackToTheFile",
                    7,
                    {{L"Stream 00", std::nullopt, 3.0}},
                    ExitCode::kEndedEarly,
                    L"of the file's duration"},
        VerdictCase{"NothingRenderedAndNoDuration",
                    0,
                    {{L"Stream 00", std::nullopt, 0.0, 0}},
                    ExitCode::kEndedEarly,
                    L"nothing was rendered"},
        VerdictCase{"NothingRenderedOnAnyPath",
                    3,
                    {{L"Stream 00", 3.0, 0.0, 0}, {L"Stream 01", 3.0, 0.0, 0}},
                    ExitCode::kEndedEarly,
                    L"nothing was rendered"},
        VerdictCase{"UnscheduledSamples",
                    3,
                    {{L"Stream 00", 3.0, 3.0}, {L"Stream 01", 3.0, 3.0, 100, 4}},
                    ExitCode::kEndedEarly,
                    L"audio stream 2 (pin \"Stream 01\") 4 samples the reference clock would not "
                    L"schedule were released unrendered"},
        VerdictCase{"UnscheduledUnknownToAnOlderModule",
                    3,
                    {{L"Stream 00", 3.0, 3.0, 100, 0, false}},
                    ExitCode::kComplete,
                    nullptr}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

StreamIdentity Identity(const wchar_t* pin, DWORD rate, WORD channels, double seconds) {
  StreamIdentity identity;
  identity.pinName = pin;
  identity.pinId = pin;
  identity.offered.majorType = MEDIATYPE_Audio;
  identity.offered.subType = MEDIASUBTYPE_PCM;
  identity.offered.hasWaveFormat = true;
  identity.offered.formatTag = WAVE_FORMAT_PCM;
  identity.offered.samplesPerSec = rate;
  identity.offered.channels = channels;
  identity.offered.bitsPerSample = 16;
  identity.length = static_cast<REFERENCE_TIME>(seconds * kSecond);
  return identity;
}

// The platform names a splitter's pins in the order its parser finds the
// streams, different in each run: every order of the pins must give the
// streams the same numbers.
TEST(StreamOrderTest, EveryPinOrderGivesTheSameNumbers) {
  const std::vector<StreamIdentity> streams = {
      Identity(L"Stream 00", 8000, 1, 3), Identity(L"Stream 01", 22050, 1, 5),
      Identity(L"Stream 02", 16000, 2, 7), Identity(L"Stream 03", 8000, 1, 7)};
  std::vector<int> order = {0, 1, 2, 3};
  std::vector<double> first;
  do {
    // The names follow the order found, as the platform gives them.
    std::vector<StreamIdentity> found;
    for (size_t i = 0; i < order.size(); ++i) {
      StreamIdentity identity = streams[order[i]];
      identity.pinName = identity.pinId = L"Stream 0" + std::to_wstring(i);
      found.push_back(identity);
    }
    std::stable_sort(found.begin(), found.end(), StreamOrderLess);
    std::vector<double> numbered;
    for (const StreamIdentity& identity : found) {
      numbered.push_back(identity.offered.samplesPerSec * 100.0 + identity.offered.channels * 10 +
                         static_cast<double>(*identity.length) / kSecond);
    }
    if (first.empty()) first = numbered;
    EXPECT_EQ(first, numbered);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(StreamOrderTest, StreamsAlikeInTheFileAreToldApartOnlyByThePins) {
  const StreamIdentity a = Identity(L"Stream 01", 8000, 1, 3);
  const StreamIdentity b = Identity(L"Stream 00", 8000, 1, 3);
  const StreamIdentity longer = Identity(L"Stream 02", 8000, 1, 7);
  EXPECT_TRUE(SameInFile(a, b));
  EXPECT_FALSE(SameInFile(a, longer));
  EXPECT_TRUE(StreamOrderLess(b, a));  // the pins' order, the last resort
  EXPECT_TRUE(StreamOrderLess(a, longer));
}

// The terminal's last line gives each stream's unscheduled count, and none
// from a module that does not fill it.
TEST(RenderedLineTest, CountsUnscheduledSamplesPerStream) {
  PlayRecord record;
  for (const ULONGLONG unscheduled : {0ull, 3ull}) {
    PathRecord path;
    path.statsResult = S_OK;
    path.stats.size = sizeof(TACEMO_RENDERER_STATS);
    path.stats.samplesRendered = 10;
    path.stats.samplesUnscheduled = unscheduled;
    record.paths.push_back(path);
  }
  EXPECT_NE(std::wstring::npos, DescribeRendered(record).find(L"unscheduled per stream: 0, 3"))
      << DescribeRendered(record);
  record.paths.resize(1);
  record.paths[0].stats.samplesUnscheduled = 5;
  EXPECT_NE(std::wstring::npos, DescribeRendered(record).find(L", 5 unscheduled"));
  record.paths[0].stats.size = offsetof(TACEMO_RENDERER_STATS, samplesUnscheduled);
  EXPECT_EQ(std::wstring::npos, DescribeRendered(record).find(L"unscheduled"));
}

// A file's line in a run of many: the name starts in one column after any
// exit code, the three-digit one of an interruption too.
TEST(FileLineTest, TheNameStandsApartFromEveryCode) {
  struct Case {
    ExitCode code;
    const wchar_t* start;
  };
  const Case cases[] = {{ExitCode::kComplete, L"ok      /m/a.wav ("},
                        {ExitCode::kEndedEarly, L"exit 8  /m/a.wav: ended-early: why"},
                        {ExitCode::kCrashed, L"exit 10 /m/a.wav: crashed: why"},
                        {ExitCode::kInterrupted, L"exit 130 /m/a.wav: interrupted: why"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    RunSummary summary;
    summary.unixFile = L"/m/a.wav";
    if (c.code != ExitCode::kComplete) summary.status = PlayStatus::Fail(c.code, L"why");
    const std::wstring line = FormatFileLine(summary, 1, 0.5);
    EXPECT_EQ(0u, line.rfind(c.start, 0)) << std::string(line.begin(), line.end());
  }
}

}  // namespace
}  // namespace tacemo::play
