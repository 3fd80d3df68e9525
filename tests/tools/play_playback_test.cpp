// The player's main path through the real graph manager: formats, seeking,
// pausing, looping, the built-in tone, every audio stream into its own
// filter, the verdict on each stream's length, late samples, the rate and
// --fast.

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

}  // namespace
}  // namespace tacemo::testing
