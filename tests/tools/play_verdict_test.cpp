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

#include "graph_facts.h"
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
  ULONGLONG completeCount = 1;
};

// What the file's own header says; its tracks have the streams' format
// (44.1 kHz mono).
struct Header {
  ContainerKind kind = ContainerKind::kUnknown;
  bool exact = false;
  std::vector<double> trackSeconds;
  bool otherTracks = false;
  bool holdsNoAudio = false;
};

struct VerdictCase {
  const char* name;
  double fileSeconds;  // the graph's duration, the range played
  std::vector<Stream> streams;
  ExitCode expected;
  const wchar_t* message;  // part of the failure line; null for success
  Header header = {};
  int skippedVideo = 0;                          // video pins left unconnected
  std::vector<double> skippedAudioSeconds = {};  // audio left out by --stream: their pins' lengths
  std::vector<LengthBasis> basis = {};           // per stream, where the case is about it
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
  facts.container.kind = c.header.kind;
  facts.container.exactLength = c.header.exact;
  facts.container.otherTracks = c.header.otherTracks;
  facts.container.holdsNoAudio = c.header.holdsNoAudio;
  for (const double seconds : c.header.trackSeconds) {
    AudioTrackFacts track;
    track.samplesPerSec = 44100;
    track.channels = 1;
    track.length = static_cast<REFERENCE_TIME>(seconds * kSecond);
    facts.container.audioTracks.push_back(track);
  }
  for (int i = 0; i < c.skippedVideo; ++i) {
    facts.skipped.push_back({0, L"Video", MEDIATYPE_Video, GUID_NULL, L"not audio", std::nullopt});
  }
  for (const double seconds : c.skippedAudioSeconds) {
    StreamIdentity identity;
    identity.offered.samplesPerSec = 44100;
    identity.offered.channels = 1;
    identity.length = static_cast<REFERENCE_TIME>(seconds * kSecond);
    facts.skipped.push_back(
        {9, L"Left out", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, L"not chosen by --stream", identity});
  }
  long long samples = 0;
  for (size_t i = 0; i < c.streams.size(); ++i) {
    const Stream& stream = c.streams[i];
    AudioPathFacts path;
    path.stream = static_cast<int>(i) + 1;
    path.pin = stream.pin;
    path.identity.pinName = stream.pin;
    path.identity.offered.samplesPerSec = 44100;
    path.identity.offered.channels = 1;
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
    figures.stats.completeCount = stream.completeCount;
    record.paths.push_back(figures);
    samples += static_cast<long long>(stream.samplesRendered);
  }
  record.samplesRendered = samples;

  const PlayStatus status = JudgeRendered(plan, 1.0, facts, record, false);
  EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(status.code)) << status.message;
  if (c.message != nullptr) {
    EXPECT_NE(std::wstring::npos, status.message.find(c.message)) << "message: " << status.message;
  }
  if (c.basis.empty()) return;
  const std::vector<LengthJudgement> judged = JudgeLengths(plan, 1.0, facts, record);
  ASSERT_EQ(c.basis.size(), judged.size());
  for (size_t i = 0; i < judged.size(); ++i) {
    EXPECT_STREQ(LengthBasisName(c.basis[i]), LengthBasisName(judged[i].basis)) << "stream " << i;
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
                    nullptr},
        // Matroska, WebM and MP4 pins under Wine: each reports the file's
        // duration, so only the longest stream can be held to it.
        VerdictCase{"FileDurationOnEveryPinShorterTrackComplete",
                    2,
                    {{L"Stream 00", 2.0, 1.0}, {L"Stream 01", 2.0, 1.997}},
                    ExitCode::kComplete,
                    nullptr,
                    {},
                    0,
                    {},
                    {LengthBasis::kUnknown, LengthBasis::kFile}},
        VerdictCase{"FileDurationOnEveryPinEveryTrackCut",
                    2,
                    {{L"Stream 00", 2.0, 0.882}, {L"Stream 01", 2.0, 0.906}},
                    ExitCode::kEndedEarly,
                    L"audio stream 2 (pin \"Stream 01\") rendered 0.906 s of media of the 2.000 s "
                    L"played of the file's duration"},
        VerdictCase{"FileDurationThreeTracksLongestComplete",
                    3,
                    {{L"Stream 00", 3.0, 2.0}, {L"Stream 01", 3.0, 3.0}, {L"Stream 02", 3.0, 1.0}},
                    ExitCode::kComplete,
                    nullptr,
                    {},
                    0,
                    {},
                    {LengthBasis::kUnknown, LengthBasis::kFile, LengthBasis::kUnknown}},
        VerdictCase{"FileDurationMayBeTheVideos",
                    10,
                    {{L"Stream 01", 10.0, 7.0}},
                    ExitCode::kComplete,
                    nullptr,
                    {},
                    1,
                    {},
                    {LengthBasis::kUnknown}},
        VerdictCase{"FileDurationMayBeAStreamLeftOut",
                    2,
                    {{L"Stream 00", 2.0, 0.9}},
                    ExitCode::kComplete,
                    nullptr,
                    {},
                    0,
                    {2.0},
                    {LengthBasis::kUnknown}},
        // The header's own lengths, which streams alike in format share out.
        VerdictCase{"HeaderLengthsExplainTheStreams",
                    2,
                    {{L"Stream 00", 2.0, 1.0}, {L"Stream 01", 2.0, 1.997}},
                    ExitCode::kComplete,
                    nullptr,
                    {ContainerKind::kMatroska, true, {2.0, 1.0}},
                    0,
                    {},
                    {LengthBasis::kTrack, LengthBasis::kTrack}},
        VerdictCase{
            "HeaderLengthsShowACut",
            3,
            {{L"Stream 00", 3.0, 1.3}, {L"Stream 01", 3.0, 1.0}, {L"Stream 02", 3.0, 1.277}},
            ExitCode::kEndedEarly,
            L"of its own length, which the file states exactly",
            {ContainerKind::kMatroska, true, {1.0, 2.0, 3.0}}},
        VerdictCase{"HeaderLengthBesideALongerVideoShowsACut",
                    3,
                    {{L"Stream 01", 3.0, 1.184}},
                    ExitCode::kEndedEarly,
                    L"rendered 1.184 s of media of the 2.000 s played of its own length",
                    {ContainerKind::kMp4, true, {2.0}, true},
                    1},
        VerdictCase{"HeaderLengthsAStreamLeftOutCouldHave",
                    3,
                    {{L"Stream 00", 3.0, 1.0}},
                    ExitCode::kComplete,
                    nullptr,
                    {ContainerKind::kMatroska, true, {1.0, 3.0}},
                    0,
                    {3.0},
                    {LengthBasis::kTrack}},
        // A header that disagrees with the platform on what the file is.
        VerdictCase{"HeaderLengthsThePlatformDisagreesWith",
                    3,
                    {{L"Stream 00", 3.0, 2.0}, {L"Stream 01", 3.0, 3.0}},
                    ExitCode::kComplete,
                    nullptr,
                    {ContainerKind::kMatroska, true, {9.0, 8.0}}},
        // An exact length loses a tenth (frames a decoder dropped); an
        // estimated one keeps the loose bound.
        VerdictCase{"ExactLengthShowsAShortfallOfATenth",
                    5.3,
                    {{L"Stream 00", 5.3, 4.781, 184}},
                    ExitCode::kEndedEarly,
                    L"rendered 4.781 s of media of the 5.300 s played of its own length, which the "
                    L"file states exactly",
                    {ContainerKind::kMpegAudio, true, {}}},
        VerdictCase{"ExactLengthWithinOneSample",
                    5.3,
                    {{L"Stream 00", 5.3, 5.28, 230}},
                    ExitCode::kComplete,
                    nullptr,
                    {ContainerKind::kMp4, true, {5.3}}},
        VerdictCase{"EstimatedLengthKeepsTheLooseBound",
                    5.3,
                    {{L"Stream 00", 5.3, 4.781, 184}},
                    ExitCode::kComplete,
                    nullptr,
                    {ContainerKind::kMpegAudio, false, {}}},
        VerdictCase{"HeaderStatesMoreThanThePlatformPlays",
                    4.77,
                    {{L"Stream 00", 4.77, 4.77, 120}},
                    ExitCode::kEndedEarly,
                    L"of the 5.300 s played of its own length",
                    {ContainerKind::kWave, true, {5.3}}},
        VerdictCase{"NoEndOfStream",
                    3,
                    {{L"Stream 00", 3.0, 3.0}, {L"Stream 01", 3.0, 3.0, 100, 0, true, 0}},
                    ExitCode::kEndedEarly,
                    L"audio stream 2 (pin \"Stream 01\") ended without its end of stream"},
        VerdictCase{"HoldsNoAudio",
                    0,
                    {{L"Stream 00", std::nullopt, 0.0, 0}},
                    ExitCode::kEndedEarly,
                    L"the file holds no audio",
                    {ContainerKind::kWave, true, {0.0}, false, true}}),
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

// Whether a stream's digest repeats, from what its parser reports: the
// identities Wine's parser gives (decoded audio, the byte stream beside it)
// and those of a splitter that reports the compressed format.
struct RepeatCase {
  const char* name;
  GUID subType;
  bool hasWaveFormat;
  WORD formatTag;
  GUID byteStream;
  std::optional<bool> expected;
};

class DigestRepeatsTest : public testing::TestWithParam<RepeatCase> {};

TEST_P(DigestRepeatsTest, FollowsTheReportedFormat) {
  const RepeatCase& c = GetParam();
  StreamIdentity identity = Identity(L"Stream 00", 48000, 2, 3);
  identity.offered.subType = c.subType;
  identity.offered.hasWaveFormat = c.hasWaveFormat;
  identity.offered.formatTag = c.formatTag;
  identity.byteStream = c.byteStream;
  EXPECT_EQ(c.expected, DigestRepeats(identity));
}

// Where the parser reported decoded audio, the codec the file's header names
// for its tracks decides, when every track's says the same.
TEST(DigestRepeatsTest, DecodedAudioFollowsTheHeadersCodecs) {
  const struct {
    const char* name;
    std::vector<const wchar_t*> codecs;
    std::optional<bool> expected;
  } cases[] = {
      {"AacInMp4", {L"mp4a"}, false},
      {"Ac3AndAacInMp4", {L"mp4a", L"ac-3"}, false},
      {"OpusInWebm", {L"A_OPUS", L"A_OPUS"}, false},
      {"AacInMatroska", {L"A_AAC/MPEG4/LC"}, false},
      {"VorbisInMatroska", {L"A_VORBIS"}, true},
      {"FlacAndPcmInMatroska", {L"A_FLAC", L"A_PCM/INT/LIT"}, true},
      {"OpusBesideFlac", {L"A_OPUS", L"A_FLAC"}, std::nullopt},
      {"NoHeader", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamIdentity identity = Identity(L"Stream 00", 48000, 2, 3);
    identity.offered.subType = MEDIASUBTYPE_IEEE_FLOAT;
    identity.offered.formatTag = WAVE_FORMAT_EXTENSIBLE;
    ContainerFacts container;
    for (const wchar_t* codec : c.codecs) {
      AudioTrackFacts track;
      track.codec = codec;
      container.audioTracks.push_back(track);
    }
    EXPECT_EQ(c.expected, DigestRepeats(identity, container));
  }
  // What the parser reports still comes first.
  StreamIdentity wave = Identity(L"Stream 00", 44100, 2, 3);
  wave.byteStream = MEDIASUBTYPE_WAVE;
  ContainerFacts aac;
  aac.audioTracks.push_back(AudioTrackFacts{});
  aac.audioTracks[0].codec = L"mp4a";
  EXPECT_EQ(std::optional<bool>(true), DigestRepeats(wave, aac));
}

GUID TagSubtype(WORD tag) {
  GUID subType = MEDIASUBTYPE_PCM;
  subType.Data1 = tag;
  return subType;
}

// {E06D802C-DB46-11CF-B4D1-00805F6CBBEA}, AC-3 as splitters on Windows name it.
constexpr GUID kDolbyAc3 = {
    0xe06d802c, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};

INSTANTIATE_TEST_SUITE_P(
    Formats, DigestRepeatsTest,
    testing::Values(
        // What Wine's GStreamer parser reports: audio it has decoded itself.
        RepeatCase{"PcmFromAWave", MEDIASUBTYPE_PCM, true, WAVE_FORMAT_PCM, MEDIASUBTYPE_WAVE,
                   true},
        RepeatCase{"PcmFromMpegAudio", MEDIASUBTYPE_PCM, true, WAVE_FORMAT_PCM,
                   MEDIASUBTYPE_MPEG1Audio, true},
        // Opus, FLAC and others in Ogg, Matroska or MP4 all look like this.
        RepeatCase{"PcmFromAnotherFile", MEDIASUBTYPE_PCM, true, WAVE_FORMAT_PCM, GUID_NULL,
                   std::nullopt},
        RepeatCase{"PcmFromAnAvi", MEDIASUBTYPE_PCM, true, WAVE_FORMAT_PCM, MEDIASUBTYPE_Avi,
                   std::nullopt},
        // AAC and AC-3 as much as Vorbis or a float WAV.
        RepeatCase{"ExtensibleFloatFromAWave", MEDIASUBTYPE_IEEE_FLOAT, true,
                   WAVE_FORMAT_EXTENSIBLE, MEDIASUBTYPE_WAVE, std::nullopt},
        RepeatCase{"FloatWithoutWaveFormat", MEDIASUBTYPE_IEEE_FLOAT, false, 0, GUID_NULL,
                   std::nullopt},
        // What a splitter that leaves decoding to a decoder filter reports.
        RepeatCase{"Aac", TagSubtype(WAVE_FORMAT_RAW_AAC1), true, WAVE_FORMAT_RAW_AAC1, GUID_NULL,
                   false},
        RepeatCase{"HeAacByItsSubtypeAlone", TagSubtype(WAVE_FORMAT_MPEG_HEAAC), false, 0,
                   GUID_NULL, false},
        RepeatCase{"Ac3", kDolbyAc3, true, WAVE_FORMAT_DOLBY_AC3_SPDIF, GUID_NULL, false},
        RepeatCase{"Ac3ByItsGuidAlone", kDolbyAc3, false, 0, GUID_NULL, false},
        RepeatCase{"Opus", TagSubtype(WAVE_FORMAT_OPUS), true, WAVE_FORMAT_OPUS, GUID_NULL, false},
        RepeatCase{"Wma", TagSubtype(WAVE_FORMAT_WMAUDIO2), true, WAVE_FORMAT_WMAUDIO2, GUID_NULL,
                   false},
        RepeatCase{"Flac", TagSubtype(WAVE_FORMAT_FLAC), true, WAVE_FORMAT_FLAC, GUID_NULL, true},
        RepeatCase{"MsAdpcm", TagSubtype(WAVE_FORMAT_ADPCM), true, WAVE_FORMAT_ADPCM,
                   MEDIASUBTYPE_WAVE, true},
        // Lossy without noise generators, but another platform's decoder.
        RepeatCase{"Mp3", TagSubtype(WAVE_FORMAT_MPEGLAYER3), true, WAVE_FORMAT_MPEGLAYER3,
                   MEDIASUBTYPE_MPEG1Audio, std::nullopt},
        RepeatCase{"UnknownSubtype", MEDIATYPE_Audio, false, 0, GUID_NULL, std::nullopt}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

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
