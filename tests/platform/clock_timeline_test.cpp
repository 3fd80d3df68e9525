// The stand-in clock's time against the counter, given by hand: the counter's
// pace, rate offsets, stalls and steps, exact to the 100 ns unit; continuous
// and monotonic across every change; and the counter at which a time comes.
#include "platform/clock_timeline.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace tacemo::testing {
namespace {

// At this rate a counter value and the time shown there are the same number until a rate offset,
// stall or step bends the clock, so many expected times can be read straight off the counters.
constexpr LONGLONG kTenMhz = 10000000;  // ticks are 100 ns units
constexpr LONGLONG kAcpiHz = 3579545;   // the ACPI timer's rate: ticks are not whole units
constexpr LONGLONG kStart = 1000000;    // the counter at creation: 0.1 s at 10 MHz
constexpr LONGLONG kLargest = 0x7fffffffffffffffLL;

enum class Op { kRead, kRate, kStall, kResume, kStep };

// One operation at a counter, and the time the clock shows there afterwards.
struct Move {
  Op op;
  LONGLONG counter;
  LONGLONG argument;  // ppm for kRate, forward for kStep
  REFERENCE_TIME expected;
  HRESULT result = S_OK;
};

struct ShapeCase {
  const char* name;
  LONGLONG frequency;
  std::vector<Move> moves;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

// Moves within a case build on each other, so inserting one can shift every time after it. In
// RateChangesKeepTheTimeContinuous half a second at +10000 ppm gains 50,000 units and the next
// half at -10000 loses them again, giving 11,000,000. In AnOlderCounterReadsTheLatestTime the rate
// set at the older counter counts from the latest one, kStart + 500: 1,000 ticks at 1.1 make 1,100
// units. In the ACPI case the last reading is exactly 20,010,000, so the fraction dropped by the
// reading one tick after the rate change is not lost for later ones.
const ShapeCase kShapes[] = {
    {"CounterPace",
     kTenMhz,
     {{Op::kRead, kStart, 0, 1000000},
      {Op::kRead, kStart + 1, 0, 1000001},
      {Op::kRead, kStart + kTenMhz, 0, 11000000}}},
    {"PlusThousandPpmGainsAMillisecondASecond",
     kTenMhz,
     {{Op::kRate, kStart, 1000, 1000000},
      {Op::kRead, kStart + kTenMhz, 0, 1000000 + 10000000 + 10000},
      // 999 ticks gain 0.999 units: rounded down.
      {Op::kRead, kStart + kTenMhz + 999, 0, 1000000 + 10000000 + 10000 + 999}}},
    {"MinusTenThousandPpmLosesTenMillisecondsASecond",
     kTenMhz,
     {{Op::kRate, kStart, -10000, 1000000},
      {Op::kRead, kStart + kTenMhz, 0, 1000000 + 10000000 - 100000}}},
    {"LargestOffsetsBothWays",
     kTenMhz,
     {{Op::kRate, kStart, 100000, 1000000},
      {Op::kRead, kStart + kTenMhz, 0, 12000000},
      {Op::kRate, kStart + kTenMhz, -100000, 12000000},
      {Op::kRead, kStart + 2 * kTenMhz, 0, 21000000}}},
    {"RateBeyondTheLimitIsRefusedAndChangesNothing",
     kTenMhz,
     {{Op::kRate, kStart, 100001, 1000000, E_INVALIDARG},
      {Op::kRate, kStart, -100001, 1000000, E_INVALIDARG},
      {Op::kRead, kStart + kTenMhz, 0, 11000000}}},
    {"RateChangesKeepTheTimeContinuous",
     kTenMhz,
     {{Op::kRate, kStart, 10000, 1000000},
      {Op::kRead, kStart + kTenMhz / 2, 0, 1000000 + 5000000 + 50000},
      // At the change's own counter the time is the one just before it.
      {Op::kRate, kStart + kTenMhz / 2, -10000, 1000000 + 5000000 + 50000},
      {Op::kRead, kStart + kTenMhz, 0, 1000000 + 5000000 + 50000 + 5000000 - 50000},
      {Op::kRate, kStart + kTenMhz, 0, 11000000},
      {Op::kRead, kStart + 2 * kTenMhz, 0, 21000000}}},
    {"StallHoldsTheTimeAndResumeGoesOnFromIt",
     kTenMhz,
     {{Op::kStall, kStart + 2000000, 0, 3000000},
      {Op::kRead, kStart + 7000000, 0, 3000000},
      {Op::kStall, kStart + 7000000, 0, 3000000, S_FALSE},
      {Op::kResume, kStart + 7000000, 0, 3000000},
      {Op::kResume, kStart + 7000000, 0, 3000000, S_FALSE},
      {Op::kRead, kStart + 10000000, 0, 6000000}}},
    {"StallKeepsTheRateForAfterwards",
     kTenMhz,
     {{Op::kRate, kStart, 1000, 1000000},
      {Op::kStall, kStart + kTenMhz, 0, 11010000},
      {Op::kResume, kStart + 3 * kTenMhz, 0, 11010000},
      {Op::kRead, kStart + 4 * kTenMhz, 0, 21020000}}},
    {"StepJumpsForwardAndGoesOnAtThePace",
     kTenMhz,
     {{Op::kStep, kStart + 1000000, 5000000, 7000000},
      {Op::kRead, kStart + 2000000, 0, 8000000},
      {Op::kStep, kStart + 2000000, 0, 8000000},
      {Op::kStep, kStart + 2000000, -1, 8000000, E_INVALIDARG},
      {Op::kStep, kStart + 2000000, kLargest - 8000000 + 1, 8000000, E_INVALIDARG},
      {Op::kRead, kStart + 3000000, 0, 9000000}}},
    {"StepWhileStalledStaysStalledAtTheLaterTime",
     kTenMhz,
     {{Op::kStall, kStart, 0, 1000000},
      {Op::kStep, kStart + 5000000, 20000000, 21000000},
      {Op::kRead, kStart + 9000000, 0, 21000000},
      {Op::kResume, kStart + 9000000, 0, 21000000},
      {Op::kRead, kStart + 10000000, 0, 22000000}}},
    {"AnOlderCounterReadsTheLatestTime",
     kTenMhz,
     {{Op::kRead, kStart + 500, 0, 1000500},
      {Op::kRead, kStart + 100, 0, 1000500},
      {Op::kRate, kStart + 100, 100000, 1000500},
      {Op::kRead, kStart + 1500, 0, 1000500 + 1100}}},
    {"AcpiCounterRoundsEachReadingDown",
     kAcpiHz,
     {{Op::kRead, 0, 0, 0},
      {Op::kRead, 1, 0, 2},  // 2.79 units
      {Op::kRead, kAcpiHz, 0, 10000000},
      {Op::kRate, kAcpiHz, 1000, 10000000},
      // 2.79 units at +1000 ppm: 2, then rounded down again.
      {Op::kRead, kAcpiHz + 1, 0, 10000002},
      {Op::kRead, 2 * kAcpiHz, 0, 20010000}}},
};

class ClockShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ClockShapeTest, ShowsTheExactTimeAfterEachMove) {
  const ShapeCase& c = GetParam();
  // Created at the first move's own counter, so no case starts with a counter older than its
  // clock. The clock does not start from zero: at 10 MHz and kStart it already shows 1,000,000.
  ClockTimeline timeline(c.frequency, c.moves.front().counter);
  for (size_t i = 0; i < c.moves.size(); ++i) {
    const Move& move = c.moves[i];
    SCOPED_TRACE("move " + std::to_string(i));
    // A read has no result of its own, so it keeps S_OK, which is also the default in Move.
    HRESULT result = S_OK;
    switch (move.op) {
      case Op::kRead:
        break;
      case Op::kRate:
        result = timeline.SetRateOffset(move.counter, static_cast<LONG>(move.argument));
        break;
      case Op::kStall:
        result = timeline.SetStalled(move.counter, true);
        break;
      case Op::kResume:
        result = timeline.SetStalled(move.counter, false);
        break;
      case Op::kStep:
        result = timeline.Step(move.counter, move.argument);
        break;
    }
    EXPECT_EQ(result, move.result);
    // Asked at the operation's own counter, so no time passes between the two and only a step may
    // have moved the clock. For a refused move this is the check that nothing changed.
    EXPECT_EQ(timeline.Now(move.counter), move.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClockShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and needs them unique, which binds the name of every new case.
                           return std::string(info.param.name);
                         });

TEST(ClockTimelineTest, ReadSaysWhetherTheTimeMovedSinceTheLastRead) {
  ClockTimeline timeline(kTenMhz, kStart);
  REFERENCE_TIME time = 0;
  EXPECT_TRUE(timeline.Read(kStart, &time)) << "the first read";
  EXPECT_FALSE(timeline.Read(kStart, &time));
  EXPECT_TRUE(timeline.Read(kStart + 1, &time));
  // Stalled at kStart + 1, the clock holds that time. The step of 1 further down then makes it
  // kStart + 2 although the clock is still stalled, and that counts as movement for Read.
  ASSERT_EQ(timeline.SetStalled(kStart + 1, true), S_OK);
  EXPECT_FALSE(timeline.Read(kStart + 500, &time)) << "stalled";
  ASSERT_EQ(timeline.Step(kStart + 500, 1), S_OK);
  EXPECT_TRUE(timeline.Read(kStart + 500, &time));
  EXPECT_EQ(time, kStart + 2);
}

TEST(ClockTimelineTest, SettingsAreWhatWasSet) {
  ClockTimeline timeline(kTenMhz, kStart);
  ASSERT_EQ(timeline.SetRateOffset(kStart, -2500), S_OK);
  ASSERT_EQ(timeline.SetStalled(kStart, true), S_OK);
  ASSERT_EQ(timeline.Step(kStart, 300), S_OK);
  ASSERT_EQ(timeline.Step(kStart, 700), S_OK);
  // The three settings are kept apart: neither the stall nor the steps disturb the rate, and the
  // steps add up, 300 + 700 = 1000.
  EXPECT_EQ(timeline.RateOffset(), -2500);
  EXPECT_TRUE(timeline.Stalled());
  EXPECT_EQ(timeline.Stepped(), 1000);
}

// The counter CounterAt gives is the first at which the time has come: one
// tick earlier it has not. Over rates, counter frequencies and distances.
TEST(ClockTimelineTest, CounterAtIsTheFirstCounterAtWhichTheTimeHasCome) {
  const LONG rates[] = {-100000, -999, -1, 0, 1, 1000, 33333, 100000};
  const LONGLONG frequencies[] = {1000, kAcpiHz, kTenMhz, 2400000000LL};
  // In 100 ns units, from a single unit over an hour (36,000,000,000) to a thousand days. The
  // longest times 2.4 GHz is about 2 * 10^24, far beyond 64 bits, so a plain product of distance
  // and frequency would overflow. At 1000 Hz a tick is 10,000 units, so the shortest distances
  // fall within one tick.
  const REFERENCE_TIME distances[] = {1, 2, 7, 9999, 10000001, 36000000000LL, 864000000000000LL};
  for (const LONGLONG frequency : frequencies) {
    for (const LONG ppm : rates) {
      ClockTimeline timeline(frequency, 12345);
      // The rate is set well after creation, so the search has to start from the counter and time
      // of the change and not from those of the constructor.
      ASSERT_EQ(timeline.SetRateOffset(777777, ppm), S_OK);
      const REFERENCE_TIME origin = timeline.Now(777777);
      for (const REFERENCE_TIME distance : distances) {
        SCOPED_TRACE(std::to_string(frequency) + " Hz, " + std::to_string(ppm) + " ppm, " +
                     std::to_string(distance));
        const LONGLONG at = timeline.CounterAt(origin + distance);
        ASSERT_NE(at, ClockTimeline::kNever);
        // Now moves a timeline's latest counter on, and an older counter then reads the latest
        // time. On a shared object the check at at - 1 would see the time of at and fail, and
        // later distances would no longer start from 777777; hence a fresh copy for each reading.
        ClockTimeline there = timeline;
        EXPECT_GE(there.Now(at), origin + distance);
        ClockTimeline before = timeline;
        EXPECT_LT(before.Now(at - 1), origin + distance);
      }
      // A time that has come gives the latest counter the timeline has seen, not the earlier one
      // at which it was first shown.
      EXPECT_EQ(timeline.CounterAt(origin), 777777) << "already come";
      EXPECT_EQ(timeline.CounterAt(origin - 5), 777777);
    }
  }
}

TEST(ClockTimelineTest, CounterAtIsNeverWhileStalledShortOfTheTime) {
  ClockTimeline timeline(kTenMhz, kStart);
  ASSERT_EQ(timeline.SetStalled(kStart + 10, true), S_OK);
  EXPECT_EQ(timeline.CounterAt(kStart + 11), ClockTimeline::kNever);
  EXPECT_EQ(timeline.CounterAt(kStart + 10), kStart + 10);
  EXPECT_EQ(timeline.CounterAt(kLargest), ClockTimeline::kNever);
  ASSERT_EQ(timeline.SetStalled(kStart + 20, false), S_OK);
  // Resumed at kStart + 20 the clock still shows kStart + 10, so one unit more takes one tick
  // more.
  EXPECT_EQ(timeline.CounterAt(kStart + 11), kStart + 21);
  // The stall left the time 10 units behind the counter, so kLargest would come at kLargest + 10,
  // which a LONGLONG cannot hold.
  EXPECT_EQ(timeline.CounterAt(kLargest), ClockTimeline::kNever) << "beyond the counter's range";
}

// A seeded walk of every kind of move, old counters among them: the time
// never goes back, a rate change or a stall never moves it at its counter,
// and a step moves it by exactly its size.
TEST(ClockTimelineTest, IsMonotonicAndContinuousUnderEverySequence) {
  for (const LONGLONG frequency : {kTenMhz, kAcpiHz, 2400000000LL}) {
    SCOPED_TRACE(std::to_string(frequency) + " Hz");
    // A fixed seed repeats the same walk on every run, so the move number in a failure message is
    // enough to find it again.
    ULONGLONG seed = 20270105;
    auto next = [&seed](ULONGLONG bound) {
      // Unsigned arithmetic wraps by definition, which the generator relies on. The shift drops
      // the low bits, which repeat after short periods in a generator modulo a power of two.
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % bound;
    };
    LONGLONG counter = 5000;
    ClockTimeline timeline(frequency, counter);
    REFERENCE_TIME last = timeline.Now(counter);
    for (int i = 0; i < 20000; ++i) {
      // Mostly forward, now and then a counter a little older.
      counter += static_cast<LONGLONG>(next(frequency / 50));
      // Only at goes back, by up to 999 ticks; counter itself never does, so the walk keeps moving
      // forward. From 5000 the lowest possible value is 4001, so no counter is negative.
      const LONGLONG at = next(10) == 0 ? counter - static_cast<LONGLONG>(next(1000)) : counter;
      // This reading brings the timeline up to at before the move, so whatever differs afterwards
      // at the same counter comes from the move alone.
      const REFERENCE_TIME before = timeline.Now(at);
      ASSERT_GE(before, last) << "move " << i;
      REFERENCE_TIME after = before;
      switch (next(4)) {
        case 0:
          // 0 to 200000 less 100000 covers the whole permitted range, both limits included, so
          // none of these rates is refused.
          timeline.SetRateOffset(at, static_cast<LONG>(next(200001)) - 100000);
          after = before;
          break;
        case 1:
          // Setting the state it already has is a normal outcome here, so the result is not
          // checked; after stays equal to before either way.
          timeline.SetStalled(at, next(2) == 0);
          break;
        case 2: {
          const REFERENCE_TIME forward = static_cast<REFERENCE_TIME>(next(100000));
          ASSERT_EQ(timeline.Step(at, forward), S_OK);
          after = before + forward;
          break;
        }
        default:
          break;
      }
      ASSERT_EQ(timeline.Now(at), after) << "move " << i;
      last = after;
    }
  }
}

}  // namespace
}  // namespace tacemo::testing
