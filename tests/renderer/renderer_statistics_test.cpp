// The renderer's statistics (ITacemoRendererStats, IAMAudioRendererStats)
// over streams that go wrong in known ways, on a clock the test drives: every
// figure is exact.
#include "renderer/renderer_statistics.h"

#include <windows.h>

#include <strmif.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "doubles/renderer_fixture.h"
#include "object/com_uuids.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

// Not zero, so that clock time and stream time differ: a figure taken in clock time by mistake
// would be 1000 ms off. It also leaves room for stream times below zero.
constexpr REFERENCE_TIME kStreamStart = 1000 * kMs;
// Ties the data length to the duration: a 10 ms sample carries 100 bytes, so the expected byte
// count follows from the time covered.
constexpr LONG kBytesPerMs = 10;

// One thing the upstream does. A sample arrives with the clock at arriveMs
// (stream time) and, when releaseMs is later, the clock moves there once the
// renderer holds it; kHold leaves it held for the next step (a flush or a stop).
struct Step {
  // The kind has no default, while the times default to 0. An untimed step therefore has no length
  // and adds no bytes.
  enum Kind { kSample, kUntimed, kFlush, kStop } kind;
  REFERENCE_TIME startMs = 0;
  REFERENCE_TIME stopMs = 0;
  REFERENCE_TIME arriveMs = 0;
  REFERENCE_TIME releaseMs = 0;
  bool discontinuity = false;
  bool typeChange = false;
};

// A marker and not a time. Play tests for it before it compares releaseMs with arriveMs, since a
// sample starting at 0 arrives at -5 and -1 would look like a later release.
constexpr REFERENCE_TIME kHold = -1;

// On(20, 30, 30) arrives at 15 and is released at 50, which is 30 ms after its start.
Step On(REFERENCE_TIME startMs, REFERENCE_TIME stopMs, REFERENCE_TIME lateMs = 0) {
  // Arrives 5 ms early and is released lateMs after its due time.
  return {Step::kSample, startMs, stopMs, startMs - 5, startMs + lateMs};
}
// With arrival and release equal, Play neither waits for the sample to be held nor moves the clock
// again. It suits samples that are due when they arrive.
Step Arriving(REFERENCE_TIME startMs, REFERENCE_TIME stopMs, REFERENCE_TIME arriveMs) {
  return {Step::kSample, startMs, stopMs, arriveMs, arriveMs};
}
// Has to be followed by a flush or a stop step, which is what ends the blocked receive.
Step Held(REFERENCE_TIME startMs, REFERENCE_TIME stopMs) {
  return {Step::kSample, startMs, stopMs, startMs - 5, kHold};
}
Step Flagged(Step step, bool discontinuity, bool typeChange) {
  step.discontinuity = discontinuity;
  step.typeChange = typeChange;
  return step;
}
const Step kFlush = {Step::kFlush};
const Step kStop = {Step::kStop};

// The figures a case expects, times in ms: those a row names, the rest zero.
struct Expected {
  ULONGLONG received = 0, rendered = 0, dropped = 0;
  REFERENCE_TIME coveredMs = 0, firstStartMs = 0, lastStopMs = 0;
  ULONGLONG late = 0;
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  ULONGLONG lateArrivals = 0;
  REFERENCE_TIME lateArrivalMs = 0;
  ULONGLONG gaps = 0;
  REFERENCE_TIME gapMs = 0;
  ULONGLONG overlaps = 0;
  REFERENCE_TIME overlapMs = 0;
  ULONGLONG discontinuities = 0, typeChanges = 0;
  DWORD lastBufferMs = 0;

  Expected Span(REFERENCE_TIME covered, REFERENCE_TIME firstStart, REFERENCE_TIME lastStop) const {
    Expected e = *this;
    e.coveredMs = covered;
    e.firstStartMs = firstStart;
    e.lastStopMs = lastStop;
    return e;
  }
  Expected LastBuffer(DWORD ms) const {
    Expected e = *this;
    e.lastBufferMs = ms;
    return e;
  }
  // Released late: how many beyond the tolerance, and the lateness's p50,
  // p99 and maximum over all of them.
  Expected Late(ULONGLONG count, double p50, double p99, double max) const {
    Expected e = *this;
    e.late = count;
    e.p50Ms = p50;
    e.p99Ms = p99;
    e.maxMs = max;
    return e;
  }
  Expected LateArrivals(ULONGLONG count, REFERENCE_TIME ms) const {
    return With(&Expected::lateArrivals, count, &Expected::lateArrivalMs, ms);
  }
  Expected Gaps(ULONGLONG count, REFERENCE_TIME ms) const {
    return With(&Expected::gaps, count, &Expected::gapMs, ms);
  }
  Expected Overlaps(ULONGLONG count, REFERENCE_TIME ms) const {
    return With(&Expected::overlaps, count, &Expected::overlapMs, ms);
  }
  // A count and its total length.
  Expected With(ULONGLONG Expected::*count, ULONGLONG countValue, REFERENCE_TIME Expected::*ms,
                REFERENCE_TIME msValue) const {
    Expected e = *this;
    e.*count = countValue;
    e.*ms = msValue;
    return e;
  }
  Expected Marks(ULONGLONG discontinuityCount, ULONGLONG typeChangeCount) const {
    Expected e = *this;
    e.discontinuities = discontinuityCount;
    e.typeChanges = typeChangeCount;
    return e;
  }
};

// The samples received, rendered and dropped.
Expected Samples(ULONGLONG received, ULONGLONG rendered, ULONGLONG dropped) {
  Expected e;
  e.received = received;
  e.rendered = rendered;
  e.dropped = dropped;
  return e;
}

struct StreamCase {
  const char* name;
  std::vector<Step> steps;
  Expected expected;
};

// Without this, GoogleTest would print the bytes of the structure in a failure. It is found by
// argument type, so it must stay in the namespace of StreamCase.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

REFERENCE_TIME Units(double ms) { return static_cast<REFERENCE_TIME>(ms * kMs); }

const StreamCase kStreamCases[] = {
    {"OnTime",
     {On(0, 10), On(10, 20), On(20, 30)},
     Samples(3, 3, 0).Span(30, 0, 30).LastBuffer(10)},
    {"ReleasedLate",
     // 0, 4 and 30 ms: the first two within the tolerance.
     {On(0, 10, 0), On(10, 20, 4), On(20, 30, 30)},
     Samples(3, 3, 0).Span(30, 0, 30).Late(1, 4, 30, 30).LastBuffer(10)},
    {"ReleasedVeryLateInEachTier",
     {On(0, 10, 0), On(10, 20, 150), On(20, 30, 2500)},
     Samples(3, 3, 0).Span(30, 0, 30).Late(2, 150, 2500, 2500).LastBuffer(10)},
    {"ArrivingLate",
     // Due at once: released as they arrive, 7 and 12 ms after their start.
     // Only the second is a late arrival, beyond the tolerance, and counts
     // with its whole 12 ms.
     {On(0, 10), Arriving(10, 20, 17), Arriving(20, 30, 32)},
     Samples(3, 3, 0).Span(30, 0, 30).Late(1, 7, 12, 12).LateArrivals(1, 12).LastBuffer(10)},
    {"Gaps",
     {On(0, 10), On(15, 25), On(40, 48)},
     Samples(3, 3, 0).Span(28, 0, 48).Gaps(2, 20).LastBuffer(8)},
    {"Overlaps",
     // 3 ms, then 5 ms before the audio delivered ends: each beyond the
     // tolerance, each counted with its size.
     {On(0, 10), On(7, 17), On(12, 22)},
     Samples(3, 3, 0).Span(30, 0, 22).Overlaps(2, 8).LastBuffer(10)},
    {"OverlapsAsTheAudioDeliveredCountsThem",
     // The second starts 2 ms early, within the tolerance; the third 7 ms
     // before the 20 ms delivered end, whatever the second's stamps said.
     {On(0, 10), On(8, 18), On(13, 23)},
     Samples(3, 3, 0).Span(30, 0, 23).Overlaps(1, 7).LastBuffer(10)},
    {"MillisecondRounding",
     // Stamps 1 ms off the delivered audio's time, either way, as Matroska's
     // are: no gap and no overlap.
     {On(0, 10), On(11, 21), On(19, 29), On(31, 41), On(40, 50)},
     Samples(5, 5, 0).Span(50, 0, 50).LastBuffer(10)},
    {"DiscontinuitiesAndATypeChange",
     {Flagged(On(0, 10), true, false), Flagged(On(10, 20), false, true),
      Flagged(On(20, 30), true, false)},
     Samples(3, 3, 0).Span(30, 0, 30).Marks(2, 1).LastBuffer(10)},
    {"FlushMidStream",
     // The flushed sample is dropped; the next one starts a new run of time
     // stamps, so the jump is no gap.
     {On(0, 10), Held(10, 20), kFlush, On(40, 50)},
     Samples(3, 2, 1).Span(20, 0, 50).LastBuffer(10)},
    {"StopMidStream",
     {On(0, 10), On(10, 20), Held(20, 30), kStop},
     Samples(3, 2, 1).Span(20, 0, 20).LastBuffer(10)},
    {"UntimedAmongTimed",
     // Rendered at once and counted, but no time: the chain of stamps restarts.
     {On(0, 10), {Step::kUntimed}, On(30, 40)},
     Samples(3, 3, 0).Span(20, 0, 40).LastBuffer(10)},
};

class StatisticsTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_EQ(filter.As(&stats), S_OK);
    ASSERT_EQ(filter.As(&audioStats), S_OK);
  }
  void TearDown() override {
    // Both pointers hold references to the renderer, so they go before the base class checks that
    // no object is left.
    stats.Reset();
    audioStats.Reset();
    RendererTest::TearDown();
  }

  void StartRunning() {
    ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), format.Get()), S_OK);
    connected = true;
    ASSERT_EQ(filter->Run(kStreamStart), S_OK);
  }

  // Stream time -50 becomes 950 ms on the clock.
  void SetStreamTime(REFERENCE_TIME ms) { clock->SetTime(kStreamStart + ms * kMs); }

  ComPtr<FakeSample> MakeSample(const Step& step) {
    auto sample = MakeDouble<FakeSample>();
    if (step.kind == Step::kSample) sample->SetTime(step.startMs * kMs, step.stopMs * kMs);
    sample->SetActualDataLength(static_cast<LONG>(step.stopMs - step.startMs) * kBytesPerMs);
    if (step.discontinuity) sample->SetDiscontinuity(TRUE);
    if (step.typeChange) sample->SetMediaType(format.Get());
    return sample;
  }

  void Play(const std::vector<Step>& steps) {
    std::unique_ptr<Delivery> held;
    for (const Step& step : steps) {
      if (step.kind == Step::kFlush || step.kind == Step::kStop) {
        ASSERT_NO_FATAL_FAILURE(EndHeld(&held, step.kind == Step::kFlush));
        continue;
      }
      if (step.kind == Step::kSample) SetStreamTime(step.arriveMs);
      auto delivery = std::make_unique<Delivery>(input.Get(), MakeSample(step).Get());
      if (step.kind == Step::kSample && step.releaseMs == kHold) {
        ASSERT_TRUE(WaitHeld(*delivery));
        held = std::move(delivery);
        continue;
      }
      if (step.kind == Step::kSample && step.releaseMs > step.arriveMs) {
        ASSERT_TRUE(WaitHeld(*delivery)) << "released before its time";
        SetStreamTime(step.releaseMs);
      }
      ASSERT_TRUE(delivery->WaitDone());
      EXPECT_EQ(delivery->Result(), S_OK);
    }
  }

  TACEMO_RENDERER_STATS Read() {
    TACEMO_RENDERER_STATS figures = {};
    figures.size = sizeof(figures);
    EXPECT_EQ(stats->GetStats(&figures), S_OK);
    return figures;
  }

  DWORD Param(DWORD param) {
    // Values that no expected result uses, so an output the call left unwritten shows up.
    DWORD value = 0xdead, second = 0xdead;
    EXPECT_EQ(audioStats->GetStatParam(param, &value, &second), S_OK);
    EXPECT_EQ(second, 0u);
    return value;
  }

  ComPtr<ITacemoRendererStats> stats;
  ComPtr<IAMAudioRendererStats> audioStats;
  // kBytesPerMs, as MakeSample fills samples: the gaps are the audio's.
  PcmType format{kBytesPerMs * 500, 1, 16};
};

class BadStreamTest : public StatisticsTest, public ::testing::WithParamInterface<StreamCase> {};

// Plays one case and compares both interfaces with the same expected row, so the two views of the
// figures cannot drift apart.
TEST_P(BadStreamTest, EveryFigureIsExact) {
  const StreamCase& c = GetParam();
  const Expected& e = c.expected;
  StartRunning();
  Play(c.steps);
  const TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.size, sizeof(s));
  EXPECT_EQ(s.reserved, 0u);
  EXPECT_EQ(s.samplesReceived, e.received);
  EXPECT_EQ(s.samplesRendered, e.rendered);
  EXPECT_EQ(s.samplesDropped, e.dropped);
  // For "Gaps" this is 28 ms at 10 bytes, 280 bytes. Time in a gap adds none.
  EXPECT_EQ(s.bytesConsumed, static_cast<ULONGLONG>(e.coveredMs * kBytesPerMs));
  EXPECT_EQ(s.mediaTimeCovered, e.coveredMs * kMs);
  EXPECT_EQ(s.firstStartTime, e.firstStartMs * kMs);
  EXPECT_EQ(s.lastStopTime, e.lastStopMs * kMs);
  EXPECT_EQ(s.lateSamples, e.late);
  EXPECT_EQ(s.latenessP50, Units(e.p50Ms));
  EXPECT_EQ(s.latenessP99, Units(e.p99Ms));
  EXPECT_EQ(s.latenessMax, Units(e.maxMs));
  EXPECT_EQ(s.lateArrivals, e.lateArrivals);
  EXPECT_EQ(s.lateArrivalTotal, e.lateArrivalMs * kMs);
  EXPECT_EQ(s.gaps, e.gaps);
  EXPECT_EQ(s.gapTotal, e.gapMs * kMs);
  EXPECT_EQ(s.overlaps, e.overlaps);
  EXPECT_EQ(s.overlapTotal, e.overlapMs * kMs);
  EXPECT_EQ(s.discontinuities, e.discontinuities);
  EXPECT_EQ(s.mediaTypeChanges, e.typeChanges);
  EXPECT_EQ(s.completeCount, 0u);
  // A break is a late arrival or a gap: 2 + 0 for "ArrivingLate" and 0 + 2 for "Gaps".
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_BREAK_COUNT), e.lateArrivals + e.gaps);
  // In milliseconds here, while gapTotal above is in units of 100 ns.
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_SILENCE_DUR), static_cast<DWORD>(e.gapMs));
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_LAST_BUFFER_DUR), e.lastBufferMs);
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_DISCONTINUITIES), e.discontinuities);
}

INSTANTIATE_TEST_SUITE_P(Streams, BadStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // needs them unique, which limits what a case may be called.
                           return std::string(info.param.name);
                         });

TEST_F(StatisticsTest, EndOfStreamCountsTheCompletionAndItsDelay) {
  StartRunning();
  Play({On(0, 10), On(10, 20)});
  SetStreamTime(23);  // within the immediate threshold: posted at once
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 1);
  TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.completeCount, 1u);
  // Measured from the stop of the last sample, at 20, to the post at 23.
  EXPECT_EQ(s.completeDelay, 3 * kMs);
  EXPECT_EQ(s.samplesRendered, 2u);
}

TEST_F(StatisticsTest, StayAfterStopAndStartAgainWhenTheFilterLeavesStopped) {
  StartRunning();
  // Leaves a gap of 5 ms, a lateness of 20 ms, a discontinuity and a type change, so the zeros
  // checked after the restart prove a reset and not a figure that was never set.
  Play({On(0, 10), Flagged(On(15, 25, 20), true, true)});
  ASSERT_EQ(filter->Stop(), S_OK);
  TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.samplesRendered, 2u);
  EXPECT_EQ(s.gaps, 1u);
  // The figures are cleared on leaving the stopped state, here by the pause, and not by the stop
  // itself. That is why they could still be read above.
  ASSERT_TRUE(SUCCEEDED(filter->Pause()));  // S_FALSE: waiting for data
  s = Read();
  EXPECT_EQ(s.samplesReceived, 0u);
  EXPECT_EQ(s.samplesRendered, 0u);
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_EQ(s.latenessMax, 0);
  EXPECT_EQ(s.latenessP99, 0);
  EXPECT_EQ(s.discontinuities, 0u);
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_BREAK_COUNT), 0u);
  // The first write after the restart starts from nothing too.
  ASSERT_EQ(filter->Run(kStreamStart), S_OK);
  // If the last stop time of 25 were remembered, a start at 100 would count as a gap of 75 ms.
  Play({On(100, 110)});
  s = Read();
  EXPECT_EQ(s.samplesReceived, 1u);
  EXPECT_EQ(s.gaps, 0u) << "no gap is held against the last run's samples";
  EXPECT_EQ(s.firstStartTime, 100 * kMs);
  EXPECT_EQ(s.latenessMax, 0);
}

// A new segment starts a new run of stamps, as a flush does: the jump across
// it is no gap, and the run goes on from its first sample.
TEST_F(StatisticsTest, NewSegmentStartsANewRunOfStamps) {
  StartRunning();
  Play({On(0, 10), On(10, 20)});
  ASSERT_EQ(pin->NewSegment(0, 1000 * kMs, 1.0), S_OK);
  Play({On(40, 50), On(50, 60)});
  TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_EQ(s.overlaps, 0u);
  Play({On(65, 75)});
  s = Read();
  EXPECT_EQ(s.gaps, 1u);
  EXPECT_EQ(s.gapTotal, 5 * kMs);
}

TEST_F(StatisticsTest, PausedSampleIsNotALateArrivalAndIsTimedFromTheRun) {
  Connect();
  ASSERT_TRUE(SUCCEEDED(filter->Pause()));  // S_FALSE: waiting for data
  auto sample = MakeSample(On(0, 10));
  Delivery delivery(input.Get(), sample.Get());
  // The sample has to be in the renderer before the run, or it would not be one that arrived while
  // paused.
  ASSERT_TRUE(WaitHeld(delivery));
  // Puts the clock 50 ms before the stream start, so the run does not release the sample by
  // itself. The move to 2 ms does, and gives the lateness of 2.
  SetStreamTime(-50);
  ASSERT_EQ(filter->Run(kStreamStart), S_OK);
  SetStreamTime(2);
  ASSERT_TRUE(delivery.WaitDone());
  const TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.lateArrivals, 0u);
  EXPECT_EQ(s.samplesRendered, 1u);
  EXPECT_EQ(s.latenessMax, 2 * kMs);
}

TEST_F(StatisticsTest, GetStatsTakesTheSizeTheCallerKnows) {
  StartRunning();
  Play({On(0, 10)});
  EXPECT_EQ(stats->GetStats(nullptr), E_POINTER);
  TACEMO_RENDERER_STATS s = {};
  s.size = 7;
  EXPECT_EQ(stats->GetStats(&s), E_INVALIDARG);
  // An older caller's structure ends after samplesRendered.
  struct {
    TACEMO_RENDERER_STATS figures;
    BYTE guard[16];
  } older;
  // The fill pattern marks each byte, so anything written beyond the stated size can be seen.
  std::memset(&older, 0xab, sizeof(older));
  // The offset of the first field the older caller does not know is also the size of what it does
  // know.
  const DWORD size = offsetof(TACEMO_RENDERER_STATS, samplesDropped);
  older.figures.size = size;
  ASSERT_EQ(stats->GetStats(&older.figures), S_OK);
  EXPECT_EQ(older.figures.size, size);
  EXPECT_EQ(older.figures.samplesRendered, 1u);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&older.figures);
  // The loop runs on through the guard, so it catches writes to the later fields as well as past
  // the end of the structure.
  for (size_t i = size; i < sizeof(older); ++i) ASSERT_EQ(bytes[i], 0xab) << "byte " << i;
  // A newer caller's larger one gets ours and its size back.
  struct {
    TACEMO_RENDERER_STATS figures;
    ULONGLONG later;
  } newer;
  std::memset(&newer, 0xcd, sizeof(newer));
  newer.figures.size = sizeof(newer);
  ASSERT_EQ(stats->GetStats(&newer.figures), S_OK);
  // The returned size tells a newer caller how much was filled in. The field after it keeps its
  // pattern.
  EXPECT_EQ(newer.figures.size, sizeof(TACEMO_RENDERER_STATS));
  EXPECT_EQ(newer.later, 0xcdcdcdcdcdcdcdcdull);
}

struct ParamCase {
  const char* name;
  DWORD param;
};

void PrintTo(const ParamCase& c, std::ostream* out) { *out << c.name; }

class UnimplementedParamTest : public StatisticsTest,
                               public ::testing::WithParamInterface<ParamCase> {};

TEST_P(UnimplementedParamTest, GivesNotImplAndZeros) {
  // Both outputs start non-zero because the call must clear them even though it fails.
  DWORD value = 0xdead, second = 0xdead;
  EXPECT_EQ(audioStats->GetStatParam(GetParam().param, &value, &second), E_NOTIMPL);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(second, 0u);
}

// Named parameters without a figure here, and two bare numbers, all have to give the same answer.
const ParamCase kUnimplemented[] = {
    {"SlaveMode", AM_AUDREND_STAT_PARAM_SLAVE_MODE},
    {"SlaveRate", AM_AUDREND_STAT_PARAM_SLAVE_RATE},
    {"SlaveDropWrite", AM_AUDREND_STAT_PARAM_SLAVE_DROPWRITE_DUR},
    {"SlaveHighLowError", AM_AUDREND_STAT_PARAM_SLAVE_HIGHLOWERROR},
    {"SlaveLastHighLowError", AM_AUDREND_STAT_PARAM_SLAVE_LASTHIGHLOWERROR},
    {"SlaveAccumError", AM_AUDREND_STAT_PARAM_SLAVE_ACCUMERROR},
    {"BufferFullness", AM_AUDREND_STAT_PARAM_BUFFERFULLNESS},
    {"Jitter", AM_AUDREND_STAT_PARAM_JITTER},
    {"Zero", 0},
    {"Unknown", 0x1234},
};

INSTANTIATE_TEST_SUITE_P(Params, UnimplementedParamTest, ::testing::ValuesIn(kUnimplemented),
                         [](const ::testing::TestParamInfo<ParamCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StatisticsTest, GetStatParamRefusesNullPointersFirst) {
  DWORD value = 0;
  // One parameter that is implemented, one that is not and one unknown: the pointers are checked
  // before the parameter, so E_POINTER wins over E_NOTIMPL.
  for (DWORD param : {static_cast<DWORD>(AM_AUDREND_STAT_PARAM_BREAK_COUNT),
                      static_cast<DWORD>(AM_AUDREND_STAT_PARAM_JITTER), DWORD{0x1234}}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(audioStats->GetStatParam(param, nullptr, &value), E_POINTER);
    EXPECT_EQ(audioStats->GetStatParam(param, &value, nullptr), E_POINTER);
    EXPECT_EQ(audioStats->GetStatParam(param, nullptr, nullptr), E_POINTER);
  }
}

// Read while the streaming thread writes: every snapshot is one consistent
// set, never half of one sample's figures.
TEST_F(StatisticsTest, AReaderOnAnotherThreadSeesConsistentSnapshots) {
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);  // no clock: each sample renders at once
  StartRunning();
  constexpr int kSamples = 3000;
  std::atomic<bool> finished{false};
  std::atomic<int> inconsistent{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    // The thread holds a reference of its own for as long as it reads.
    ComPtr<ITacemoRendererStats> face = stats;
    while (!finished.load()) {
      TACEMO_RENDERER_STATS s = {};
      s.size = sizeof(s);
      face->GetStats(&s);
      reads.fetch_add(1);
      // Each sample is 10 ms long, holds 100 bytes, is flagged as a discontinuity and follows the
      // one before without a gap. After 5 samples a snapshot must show 500 bytes, 50 ms covered
      // and a last stop of 50 ms. Received may be one ahead of rendered, for the sample being
      // handled, and discontinuities go with received.
      const bool consistent =
          s.bytesConsumed == s.samplesRendered * 10 * kBytesPerMs &&
          s.mediaTimeCovered == static_cast<REFERENCE_TIME>(s.samplesRendered) * 10 * kMs &&
          s.lastStopTime == s.mediaTimeCovered && s.samplesReceived - s.samplesRendered <= 1 &&
          s.discontinuities == s.samplesReceived;
      if (!consistent) inconsistent.fetch_add(1);
    }
  });
  for (int i = 0; i < kSamples; ++i) {
    auto sample = MakeSample(Flagged(On(i * 10, i * 10 + 10), true, false));
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
  }
  // Set before the join, since the reader loops until it sees it.
  finished.store(true);
  reader.join();
  EXPECT_EQ(inconsistent.load(), 0) << "of " << reads.load() << " reads";
  const TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.samplesRendered, static_cast<ULONGLONG>(kSamples));
  EXPECT_EQ(s.latenessMax, 0) << "no clock, no lateness";
}

// The platform's system clock, its readings counted. Holds no reference: the
// test keeps the clock alive.
class CountedClock : public DoubleUnknown<IReferenceClock> {
 public:
  explicit CountedClock(IReferenceClock* clock) : inner(clock) {}

  // Answers for the two interfaces it implements and clears *out for others. The reference is
  // added here on behalf of the caller.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IReferenceClock)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    // Counts readings alone. Advises pass through uncounted, so waiting on the clock does not
    // affect the test's limit.
    readings.fetch_add(1);
    return inner->GetTime(time);
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event,
                          DWORD_PTR* cookie) override {
    // The cookie comes from the inner clock and goes back to it in Unadvise, so nothing has to be
    // tracked here.
    return inner->AdviseTime(base, stream, event, cookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                              DWORD_PTR* cookie) override {
    return inner->AdvisePeriodic(start, period, semaphore, cookie);
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return inner->Unadvise(cookie); }

  std::atomic<int> readings{0};

 private:
  IReferenceClock* const inner;
};

class SystemClockStatisticsTest : public RendererTest {
 protected:
  SystemClockStatisticsTest() : RendererTest(SystemClockSetup()) {}
  // Static because it runs while the base class is still waiting for its argument, before there is
  // an object to call it on.
  static RendererSetup SystemClockSetup() {
    RendererSetup chosen;
    chosen.clock = RendererSetup::Clock::kSystem;
    chosen.connect = true;
    return chosen;
  }
};

// A paced stream on the platform's clock: once the arrivals' readings have
// shown that the clock keeps the performance counter's pace, neither an
// arrival nor a release asks the clock each time, and the lateness reported
// agrees with the clock's own readings after each release. One sample comes
// 30 ms late.
TEST_F(SystemClockStatisticsTest, ReleasesAreTimedWithoutAskingTheClock) {
  auto counted = MakeDouble<CountedClock>(systemClock.Get());
  // Done before the run, so each reading the renderer takes for this stream goes through the
  // counter. The test reads the inner clock directly and is not counted.
  ASSERT_EQ(filter->SetSyncSource(counted.Get()), S_OK);
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(filter.As(&stats), S_OK);
  constexpr int kSamples = 60;
  constexpr int kLate = 40;
  REFERENCE_TIME start = 0;
  ASSERT_TRUE(SUCCEEDED(systemClock->GetTime(&start)));
  // A lead of 50 ms, so that the first samples can arrive before they are due.
  start += 50 * kMs;
  ASSERT_EQ(filter->Run(start), S_OK);
  REFERENCE_TIME worstSeen = 0;  // by the upstream, on the clock, after each release
  for (int i = 0; i < kSamples; ++i) {
    if (i == kLate) {
      REFERENCE_TIME now = 0;
      do {
        Sleep(1);
        ASSERT_TRUE(SUCCEEDED(systemClock->GetTime(&now)));
      } while (now < start + (i * 10 + 30) * kMs);
    }
    auto sample = Sample(i * 10, i * 10 + 10);
    // Blocks until the sample is due, which paces the loop at 10 ms a sample without any sleep of
    // its own.
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
    REFERENCE_TIME released = 0;
    ASSERT_TRUE(SUCCEEDED(systemClock->GetTime(&released)));
    // Read after the receive has returned, so it includes the way back to this thread and bounds
    // the lateness the renderer may report.
    if (released - start - i * 10 * kMs > worstSeen) worstSeen = released - start - i * 10 * kMs;
  }
  TACEMO_RENDERER_STATS s = {};
  s.size = sizeof(s);
  ASSERT_EQ(stats->GetStats(&s), S_OK);
  EXPECT_EQ(s.samplesRendered, static_cast<ULONGLONG>(kSamples));
  // A lower bound, because the samples due at 410 and 420 reach the renderer after their start
  // too.
  EXPECT_GE(s.lateArrivals, 1u);
  // The late one, released at once: at least its 30 ms, less the clock's step.
  EXPECT_GE(s.latenessMax, 29 * kMs);
  EXPECT_LE(s.latenessMax, worstSeen + 3 * kMs) << "later than the clock said after the release";
  // Two readings a sample until the clock is trusted (eight arrivals), then
  // one a second; more while readings are held up on a busy machine.
  EXPECT_LT(counted->readings.load(), kSamples) << "the clock is still asked for every sample";
  ASSERT_EQ(filter->Stop(), S_OK);
  // The renderer has to let go of the counted clock while it still exists: it ends with this test
  // body, before the fixture is torn down. The count of 1 left is the test's own reference.
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(counted->RefCount(), 1);
}

// A clock that refuses the advise: each sample returns upstream at once, and
// every one is still accounted for.
TEST_F(StatisticsTest, SamplesTheClockRefusesAreCountedAsUnscheduled) {
  StartRunning();
  clock->FailAdvise(E_INVALIDARG);
  for (int i = 0; i < 3; ++i) {
    auto sample = MakeSample(On(i * 10, i * 10 + 10));
    ASSERT_EQ(input->Receive(sample.Get()), S_OK) << "refused samples are not the upstream's fault";
  }
  clock->FailAdvise(S_OK);
  Play({On(30, 40)});
  const TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.samplesReceived, 4u);
  EXPECT_EQ(s.samplesUnscheduled, 3u);
  EXPECT_EQ(s.samplesRendered, 1u);
  EXPECT_EQ(s.samplesDropped, 0u);
  EXPECT_EQ(s.mediaTimeCovered, 10 * kMs) << "only what was rendered";
  EXPECT_EQ(s.latenessMax, 0);
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_BREAK_COUNT), 3u);
}

// An upstream that claims more data than its buffer holds.
class OverstatingSample : public FakeSample {
 public:
  STDMETHODIMP_(LONG) GetActualDataLength() override { return GetSize() * 4; }
};

TEST_F(StatisticsTest, BytesConsumedAreBoundedByTheBuffer) {
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  StartRunning();
  auto sample = MakeDouble<OverstatingSample>();
  sample->SetTime(0, 10 * kMs);
  ASSERT_EQ(input->Receive(sample.Get()), S_OK);
  EXPECT_EQ(Read().bytesConsumed, static_cast<ULONGLONG>(sample->GetSize()));
}

// Time stamps at the ends of the range: no total or difference wraps.
TEST_F(StatisticsTest, TotalsSaturateAtAbsurdTimeStamps) {
  constexpr REFERENCE_TIME kFar = 9000000000000000000LL;  // 9e18, near the end of the range
  StartRunning();
  SetStreamTime(0);
  // All due long ago, so rendered at once and far past due on arrival. Each
  // start departs from the audio before it by nearly half the range, the
  // second and fourth before it (overlaps), the third after it (a gap), so
  // that each total passes the largest value; the second and fourth span
  // nearly the whole range.
  const REFERENCE_TIME times[][2] = {
      {-20 * kMs, -10 * kMs}, {-kFar, kFar}, {-20 * kMs, -10 * kMs}, {-kFar, kFar}};
  for (const auto& time : times) {
    auto sample = MakeDouble<FakeSample>();
    sample->SetTime(time[0], time[1]);
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
  }
  // Then one far in the future, a gap of nearly the whole range, beyond the
  // largest difference: held until the stop.
  auto distant = MakeDouble<FakeSample>();
  distant->SetTime(kFar, kFar + 10 * kMs);
  {
    Delivery delivery(input.Get(), distant.Get());
    ASSERT_TRUE(WaitHeld(delivery));
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_TRUE(delivery.WaitDone());
  }
  const TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.samplesRendered, 4u);
  EXPECT_EQ(s.samplesDropped, 1u);
  EXPECT_EQ(s.mediaTimeCovered, LLONG_MAX);
  EXPECT_EQ(s.overlaps, 2u);
  EXPECT_EQ(s.overlapTotal, LLONG_MAX);
  EXPECT_EQ(s.gaps, 2u);
  EXPECT_EQ(s.gapTotal, LLONG_MAX);
  EXPECT_EQ(s.lateArrivals, 4u);
  EXPECT_EQ(s.lateArrivalTotal, LLONG_MAX);
  EXPECT_GT(s.latenessMax, 0);
  EXPECT_GE(s.latenessP50, 0);
}

// Upstreams stamp buffers in 100 ns units, each start and stop rounded on its
// own, so consecutive buffers may miss each other by a unit, and a buffer's
// stamps by a frame. Against the audio delivered that is no gap and no
// overlap, nor are two frames; 5 ms are, each of its size.
struct FramingCase {
  const char* name;
  DWORD rate;
  LONG framesPerBuffer;
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

const FramingCase kFramingCases[] = {
    {"Pcm8000_80", 8000, 80},        {"Pcm11025_512", 11025, 512},
    {"Pcm22050_1000", 22050, 1000},  {"Pcm44100_441", 44100, 441},
    {"Pcm44100_1", 44100, 1},        {"Mp3_44100_1152", 44100, 1152},
    {"Mp3_22050_576", 22050, 576},   {"Mp3_48000_1152", 48000, 1152},
    {"Aac_44100_1024", 44100, 1024}, {"Aac_48000_1024", 48000, 1024},
    {"Pcm96000_960", 96000, 960},    {"Pcm192000_1", 192000, 1},
};

class FramingTest : public StatisticsTest, public ::testing::WithParamInterface<FramingCase> {
 protected:
  // The stamp of frame n, rounded to the nearest unit.
  REFERENCE_TIME At(LONGLONG frame) const {
    return (frame * 10000000LL * 2 + GetParam().rate) / (2LL * GetParam().rate);
  }
  // Buffer n as an upstream stamps it: its start rounded, its stop the start
  // plus the buffer's length rounded down; mono 16-bit, so 2 bytes a frame.
  void Deliver(LONGLONG firstFrame) {
    const LONG frames = GetParam().framesPerBuffer;
    const REFERENCE_TIME length = frames * 10000000LL / GetParam().rate;
    auto sample = MakeDouble<FakeSample>(true, frames * 2);
    sample->SetTime(At(firstFrame), At(firstFrame) + length);
    sample->SetActualDataLength(frames * 2);
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
  }
};

TEST_P(FramingTest, RoundedStampsAreContiguousAnd5MsAreABreak) {
  const FramingCase& c = GetParam();
  PcmType format(c.rate, 1, 16);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);  // rendered at once
  ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), format.Get()), S_OK);
  connected = true;
  ASSERT_EQ(filter->Run(0), S_OK);
  constexpr int kBuffers = 200;
  for (int i = 0; i < kBuffers; ++i) Deliver(static_cast<LONGLONG>(i) * c.framesPerBuffer);
  // Two frames missing, then two frames again: well within the tolerance.
  const LONGLONG next = static_cast<LONGLONG>(kBuffers) * c.framesPerBuffer;
  Deliver(next + 2);
  Deliver(next + 2 + c.framesPerBuffer - 2);
  TACEMO_RENDERER_STATS s = Read();
  EXPECT_EQ(s.samplesRendered, static_cast<ULONGLONG>(kBuffers + 2));
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_EQ(s.gapTotal, 0);
  EXPECT_EQ(s.overlaps, 0u);
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_BREAK_COUNT), 0u);
  // 5 ms missing, then 5 ms again: one gap and one overlap, each of 5 ms to
  // the unit the stamps are rounded to.
  const LONGLONG hole = c.rate / 200;
  const LONGLONG after = next + 2 * static_cast<LONGLONG>(c.framesPerBuffer);
  Deliver(after + hole);
  Deliver(after + c.framesPerBuffer);
  s = Read();
  EXPECT_EQ(s.gaps, 1u);
  EXPECT_NEAR(s.gapTotal, At(hole), 2);
  EXPECT_EQ(s.overlaps, 1u);
  EXPECT_NEAR(s.overlapTotal, At(hole), 2);
  EXPECT_EQ(Param(AM_AUDREND_STAT_PARAM_BREAK_COUNT), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, FramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const ::testing::TestParamInfo<FramingCase>& info) {
                           return std::string(info.param.name);
                         });

// The figures alone, driven by hand: the writer runs samples to EC_COMPLETE
// and restarts as fast as it can while readers check that each snapshot is of
// one state.
TEST(RendererStatisticsTest, EverySnapshotIsOneStateAcrossCompletionAndRestart) {
  RendererStatistics statistics;
  std::atomic<bool> finished{false};
  std::atomic<long> inconsistent{0};
  std::atomic<long> reads{0};
  std::atomic<long> rounds{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!finished.load()) {
        TACEMO_RENDERER_STATS s = {};
        s.size = sizeof(s);
        statistics.GetStats(&s);
        reads.fetch_add(1);
        const bool consistent = s.completeCount <= 1 &&
                                (s.completeCount == 0 || s.samplesRendered == 1) &&
                                (s.completeCount != 0 || s.completeDelay == 0) &&
                                (s.completeCount == 0 || s.completeDelay == 5 * kMs);
        if (!consistent) inconsistent.fetch_add(1);
      }
    });
  }
  const DWORD begin = GetTickCount();
  while (GetTickCount() - begin < 1500) {
    statistics.Restart();
    SampleArrival arrival;
    arrival.hasStart = arrival.hasStop = true;
    arrival.start = 0;
    arrival.stop = 10 * kMs;
    statistics.NoteArrival(arrival);
    statistics.NoteRendered(100);
    statistics.NoteReleased(true, 0);
    statistics.NoteComplete(true, 15 * kMs);
    rounds.fetch_add(1);
  }
  finished.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(inconsistent.load(), 0)
      << "of " << reads.load() << " reads over " << rounds.load() << " rounds";
}

// A release that the carried-forward clock places before the due time is
// on time, not early: lateness never reads below 0.
TEST(RendererStatisticsTest, ReleaseBeforeItsDueTimeIsNotNegativeLateness) {
  RendererStatistics statistics;
  statistics.Restart();
  SampleArrival arrival;
  arrival.hasStart = arrival.hasStop = true;
  arrival.start = 100 * kMs;
  arrival.stop = 110 * kMs;
  arrival.onClock = true;
  arrival.streamTime = 95 * kMs;
  statistics.NoteArrival(arrival);
  statistics.NoteRendered(100);
  statistics.NoteReleased(true, 100 * kMs - 2800);  // 0.28 ms early
  TACEMO_RENDERER_STATS s = {};
  s.size = sizeof(s);
  ASSERT_EQ(statistics.GetStats(&s), S_OK);
  EXPECT_EQ(s.samplesRendered, 1u);
  EXPECT_EQ(s.latenessMax, 0);
  EXPECT_EQ(s.latenessP50, 0);
  EXPECT_EQ(s.latenessP99, 0);
  EXPECT_EQ(s.lateSamples, 0u);
}

}  // namespace
}  // namespace tacemo::testing
