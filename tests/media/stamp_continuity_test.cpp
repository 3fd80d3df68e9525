// The rule that tells a break in a stream's time stamps from their rounding:
// named streams of stamps against the audio their samples carry.
#include "media/stamp_continuity.h"

#include <windows.h>

#include <mmreg.h>
#include <uuids.h>

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "doubles/pcm_type.h"

namespace tacemo {
namespace {

constexpr REFERENCE_TIME kMs = 10000;
constexpr ULONG kRate = 192000;  // 48 kHz stereo 16-bit, in bytes per second

REFERENCE_TIME Units(double ms) { return static_cast<REFERENCE_TIME>(std::llround(ms * kMs)); }

// One sample: its start, and the audio its bytes hold at its rate.
struct Step {
  double startMs = 0;
  double lengthMs = 10;  // also its stop's distance from its start
  bool timed = true;
  bool hasStop = true;
  bool discontinuity = false;
  bool typeChanged = false;
  bool restartBefore = false;  // a flush or a new segment comes first
  ULONG rate = kRate;
};

// count samples of lengthMs each, the nth at firstMs + n * everyMs plus
// the nth of wobbleMs (repeated), as a container's rounding puts them.
std::vector<Step> Run(int count, double firstMs, double everyMs, double lengthMs,
                      std::vector<double> wobbleMs = {0}) {
  std::vector<Step> steps;
  for (int n = 0; n < count; ++n) {
    Step step;
    step.startMs = firstMs + n * everyMs + wobbleMs[n % wobbleMs.size()];
    step.lengthMs = lengthMs;
    steps.push_back(step);
  }
  return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const std::vector<Step>& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

std::vector<Step> Flagged(std::vector<Step> steps, void (*change)(Step*)) {
  change(&steps.front());
  return steps;
}

void Discontinuous(Step* step) { step->discontinuity = true; }
void Restarted(Step* step) { step->restartBefore = true; }
void Untimed(Step* step) { step->timed = false; }
void NewType(Step* step) { step->typeChanged = true; }
void WithoutStop(Step* step) { step->hasStop = false; }

std::vector<Step> WithoutRate(std::vector<Step> steps) {
  for (Step& step : steps) step.rate = 0;
  return steps;
}

// Matroska's stamps: the true time of each 1024-frame buffer at 48 kHz,
// in whole milliseconds, rounded (or truncated) as the muxer does.
std::vector<Step> MillisecondStamps(int count, bool truncate) {
  std::vector<Step> steps;
  const double frameMs = 1024 / 48.0;
  for (int n = 0; n < count; ++n) {
    Step step;
    const double exact = n * frameMs;
    step.startMs = truncate ? std::floor(exact) : std::round(exact);
    step.lengthMs = frameMs;
    steps.push_back(step);
  }
  return steps;
}

struct Expected {
  int gaps;
  double gapMs;
  int overlaps;
  double overlapMs;
};

struct StampCase {
  const char* name;
  std::vector<Step> steps;
  Expected expected;
};

void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

const StampCase kStampCases[] = {
    {"Contiguous", Run(50, 0, 10, 10), {0, 0, 0, 0}},
    // Each start 1 ms off, alternately late and early: the expectation hangs
    // on the first (early) one, so every other start departs by 2 ms.
    {"MillisecondRoundingAlternates", Run(200, 0, 10, 10, {-1, 1}), {0, 0, 0, 0}},
    {"MillisecondRoundingOfOddBuffers", MillisecondStamps(500, false), {0, 0, 0, 0}},
    {"MillisecondTruncationOfOddBuffers", MillisecondStamps(500, true), {0, 0, 0, 0}},
    {"HoleOf5Ms", Join({Run(10, 0, 10, 10), Run(10, 105, 10, 10)}), {1, 5, 0, 0}},
    // Counted once, from the expectation, its true size despite the rounding.
    {"HoleOf5MsAmidRounding",
     Join({Run(10, 0, 10, 10, {-1, 1}), Run(10, 105, 10, 10, {-1, 1})}),
     {1, 5, 0, 0}},
    {"HoleOf3Ms", Join({Run(10, 0, 10, 10), Run(10, 103, 10, 10)}), {1, 3, 0, 0}},
    {"HoleWithinTheTolerance", Join({Run(10, 0, 10, 10), Run(10, 102.5, 10, 10)}), {0, 0, 0, 0}},
    {"OverlapOf5Ms", Join({Run(10, 0, 10, 10), Run(10, 95, 10, 10)}), {0, 0, 1, 5}},
    {"HoleThenOverlap",
     Join({Run(10, 0, 10, 10), Run(10, 104, 10, 10), Run(10, 200, 10, 10)}),
     {1, 4, 1, 4}},
    // 0.2 ms more each sample: the 13th start departs by 2.6 ms, counted
    // once; from there 7 more drift 1.4 ms, within the tolerance.
    {"DriftPastTheToleranceCountsOnce", Run(21, 0, 10.2, 10), {1, 2.6, 0, 0}},
    // The same drift, broken by a discontinuity after 2 ms of it.
    {"DiscontinuityReanchors",
     Join({Run(11, 0, 10.2, 10), Flagged(Run(10, 112.2, 10.2, 10), Discontinuous)}),
     {0, 0, 0, 0}},
    // A discontinuity is still judged: the hole before it is heard.
    {"DiscontinuityAfterAHoleIsAGap",
     Join({Run(10, 0, 10, 10), Flagged(Run(10, 107, 10, 10), Discontinuous)}),
     {1, 7, 0, 0}},
    {"RestartForgetsTheRun",
     Join({Run(10, 0, 10, 10), Flagged(Run(10, 500, 10, 10), Restarted)}),
     {0, 0, 0, 0}},
    {"UntimedSampleBreaksTheRun",
     Join({Run(10, 0, 10, 10), Flagged(Run(1, 0, 0, 10), Untimed), Run(10, 300, 10, 10)}),
     {0, 0, 0, 0}},
    // A new rate from a sample on: the bytes before count at the old one.
    {"RateChangeCountsEachRunAtItsRate",
     Join({Run(10, 0, 10, 10),
           Flagged(Run(10, 100, 10, 10), [](Step* step) { step->rate = kRate / 2; }),
           Run(1, 200, 0, 10)}),
     {0, 0, 0, 0}},
    {"WithoutARateRoundedStopsAreContiguous",
     WithoutRate(Run(100, 0, 10, 10, {-1, 1, 0.5, -0.5})),
     {0, 0, 0, 0}},
    {"WithoutARateAHoleOf5MsIsAGap",
     WithoutRate(Join({Run(10, 0, 10, 10), Run(10, 105, 10, 10)})),
     {1, 5, 0, 0}},
    {"WithoutARateOrAStopNothingIsJudged",
     WithoutRate(Join(
         {Run(10, 0, 10, 10), Flagged(Run(1, 100, 0, 10), WithoutStop), Run(10, 300, 10, 10)})),
     {0, 0, 0, 0}},
    // Judged, then the run starts again at it.
    {"TypeChangeAfterAHoleIsAGapThenReanchors",
     Join({Run(10, 0, 10, 10), Flagged(Run(10, 106, 10, 10), NewType)}),
     {1, 6, 0, 0}},
};

class StampContinuityTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampContinuityTest, CountsOnlyTrueDepartures) {
  const StampCase& c = GetParam();
  StampContinuity continuity = {};
  int gaps = 0, overlaps = 0;
  REFERENCE_TIME gapTotal = 0, overlapTotal = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE(::testing::Message() << "sample " << i << " at " << step.startMs << " ms");
    if (step.restartBefore) continuity.Restart();
    StampedSample sample = {};
    sample.hasStart = step.timed;
    sample.start = step.timed ? Units(step.startMs) : 0;
    sample.hasStop = step.timed && step.hasStop;
    sample.stop = sample.hasStop ? Units(step.startMs + step.lengthMs) : sample.start;
    sample.bytes = static_cast<ULONGLONG>(std::llround(step.lengthMs * step.rate / 1000.0));
    sample.discontinuity = step.discontinuity;
    sample.typeChanged = step.typeChanged;
    const REFERENCE_TIME departure = continuity.Judge(sample, step.rate);
    EXPECT_TRUE(departure == 0 || departure > kStampTolerance || departure < -kStampTolerance)
        << departure;
    if (departure > 0) {
      ++gaps;
      gapTotal += departure;
    }
    if (departure < 0) {
      ++overlaps;
      overlapTotal -= departure;
    }
  }
  EXPECT_EQ(gaps, c.expected.gaps);
  EXPECT_EQ(gapTotal, Units(c.expected.gapMs));
  EXPECT_EQ(overlaps, c.expected.overlaps);
  EXPECT_EQ(overlapTotal, Units(c.expected.overlapMs));
}

INSTANTIATE_TEST_SUITE_P(Streams, StampContinuityTest, ::testing::ValuesIn(kStampCases),
                         [](const ::testing::TestParamInfo<StampCase>& info) {
                           return std::string(info.param.name);
                         });

// The tolerance absorbs two stamps' millisecond rounding and the splitter's
// unit each, and leaves a 5 ms hole well clear of it.
TEST(StampToleranceTest, AbsorbsRoundingAndCatchesA5MsHole) {
  EXPECT_GT(kStampTolerance, 2 * (kMs + 1));
  EXPECT_LT(kStampTolerance, 5 * kMs - 2 * (kMs + 1));
}

// Stamps at the ends of the range: the departure saturates, and its
// negation is still its size.
TEST(StampContinuityAbsurdTest, DeparturesSaturate) {
  StampContinuity continuity = {};
  StampedSample sample = {};
  sample.hasStart = sample.hasStop = true;
  sample.start = LLONG_MAX - 10;
  sample.stop = LLONG_MAX;
  sample.bytes = ULLONG_MAX;  // as long as a duration can be
  EXPECT_EQ(continuity.Judge(sample, 1), 0);
  sample.start = LLONG_MIN;
  sample.stop = LLONG_MIN + 10;
  EXPECT_EQ(continuity.Judge(sample, 1), -LLONG_MAX);
  sample.start = LLONG_MAX;
  sample.bytes = 0;
  EXPECT_EQ(continuity.Judge(sample, 1), LLONG_MAX);
}

// The rate of the connected type, in whole frames where it gives them.
TEST(StampRateTest, ComesFromTheFormatBlock) {
  testing::PcmType stereo(44100, 2, 16);
  EXPECT_EQ(StampRate(stereo.Get()), 176400u);
  testing::PcmType mono(22050, 1, 8);
  EXPECT_EQ(StampRate(mono.Get()), 22050u);

  WAVEFORMATEX odd = testing::PcmFormat(44100, 2, 16);
  odd.nAvgBytesPerSec = 1000;  // wrong: the frames win
  EXPECT_EQ(StampRate(testing::PcmType(odd).Get()), 176400u);
  odd.nBlockAlign = 0;  // no frames: the byte rate is all there is
  EXPECT_EQ(StampRate(testing::PcmType(odd).Get()), 1000u);

  AM_MEDIA_TYPE none = {};
  none.majortype = MEDIATYPE_Audio;
  none.subtype = MEDIASUBTYPE_PCM;
  EXPECT_EQ(StampRate(&none), 0u) << "no format block";
  EXPECT_EQ(StampRate(nullptr), 0u);
  AM_MEDIA_TYPE shortBlock = *stereo.Get();
  shortBlock.cbFormat = 4;
  EXPECT_EQ(StampRate(&shortBlock), 0u) << "a block too small for a WAVEFORMAT";
}

}  // namespace
}  // namespace tacemo
