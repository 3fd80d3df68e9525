// When the renderer may carry a clock reading forward on the performance
// counter instead of asking the clock, over clocks that keep the counter's
// pace and clocks that do not; counters given by hand.
#include "renderer/clock_extrapolation.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tacemo::testing {
namespace {

constexpr LONGLONG kFrequency = 10000000;  // the counter in 100 ns units
constexpr REFERENCE_TIME kMs = 10000;
constexpr LONG kClock = 1;

// The clock's time at a counter time, both in ms.
using ClockShape = std::function<double(double counterMs)>;

struct ShapeCase {
  const char* name;
  ClockShape shape;
  bool trusted;  // after a second of readings every 10 ms
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

const ShapeCase kShapes[] = {
    {"KeepsThePace", [](double ms) { return 5000 + ms; }, true},
    // The platform's system clock moves in 1 ms steps.
    {"KeepsThePaceInMillisecondSteps", [](double ms) { return 5000 + static_cast<int>(ms); }, true},
    {"StandsStill", [](double) { return 5000.0; }, false},
    {"RunsFivePercentFast", [](double ms) { return 5000 + ms * 1.05; }, false},
    {"RunsAtHalfPace", [](double ms) { return 5000 + ms / 2; }, false},
    {"MovesInTwentyMillisecondSteps",
     [](double ms) { return 5000 + 20 * (static_cast<int>(ms) / 20); }, false},
};

class ClockShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ClockShapeTest, IsExtrapolatedOnlyWhenItKeepsThePace) {
  const ShapeCase& c = GetParam();
  ClockExtrapolation clock(kFrequency);
  // Off the millisecond, so that a stepped clock shows its steps.
  LONGLONG counter = 0;
  REFERENCE_TIME reading = 0;
  for (double ms = 0.3; ms <= 1000; ms += 10.3) {
    counter = static_cast<LONGLONG>(ms * kMs);
    reading = static_cast<REFERENCE_TIME>(c.shape(ms) * kMs);
    clock.NoteReading(kClock, reading, counter, counter);
  }
  REFERENCE_TIME time = -1;
  ASSERT_EQ(clock.Extrapolate(kClock, counter + 3 * kMs, &time), c.trusted);
  if (c.trusted) {
    EXPECT_EQ(time, reading + 3 * kMs) << "the latest reading, carried forward";
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClockShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           return std::string(info.param.name);
                         });

class ClockExtrapolationTest : public ::testing::Test {
 protected:
  // A reading of a clock on the counter's pace, 7 s ahead of it.
  void ReadAt(LONGLONG counterMs, LONG number = kClock) {
    const LONGLONG counter = counterMs * kMs;
    clock.NoteReading(number, (7000 + counterMs) * kMs, counter, counter);
  }
  bool Trusted(LONGLONG counterMs, LONG number = kClock) {
    REFERENCE_TIME time = 0;
    return clock.Extrapolate(number, counterMs * kMs, &time);
  }

  ClockExtrapolation clock{kFrequency};
};

TEST_F(ClockExtrapolationTest, TrustNeedsEightReadingsOverFiftyMilliseconds) {
  for (LONGLONG ms = 0; ms < 70; ms += 10) ReadAt(ms);
  EXPECT_FALSE(Trusted(70)) << "seven readings";
  ReadAt(70);
  EXPECT_TRUE(Trusted(70));

  ClockExtrapolation quick(kFrequency);
  for (LONGLONG ms = 0; ms <= 45; ms += 5) {
    quick.NoteReading(kClock, ms * kMs, ms * kMs, ms * kMs);
  }
  REFERENCE_TIME time = 0;
  EXPECT_FALSE(quick.Extrapolate(kClock, 45 * kMs, &time)) << "ten readings over 45 ms";
  quick.NoteReading(kClock, 50 * kMs, 50 * kMs, 50 * kMs);
  EXPECT_TRUE(quick.Extrapolate(kClock, 50 * kMs, &time));
}

TEST_F(ClockExtrapolationTest, AJumpEndsTheTrustAtOnce) {
  for (LONGLONG ms = 0; ms <= 100; ms += 10) ReadAt(ms);
  ASSERT_TRUE(Trusted(100));
  clock.NoteReading(kClock, (7000 + 110 + 3) * kMs, 110 * kMs, 110 * kMs);  // 3 ms off
  EXPECT_FALSE(Trusted(110));
  // Trusted again once the new line has held as long as the first had to.
  for (LONGLONG ms = 120; ms < 180; ms += 10) {
    clock.NoteReading(kClock, (7000 + ms + 3) * kMs, ms * kMs, ms * kMs);
    EXPECT_FALSE(Trusted(ms)) << ms;
  }
  clock.NoteReading(kClock, (7000 + 180 + 3) * kMs, 180 * kMs, 180 * kMs);
  REFERENCE_TIME time = 0;
  ASSERT_TRUE(clock.Extrapolate(kClock, 185 * kMs, &time));
  EXPECT_EQ(time, (7000 + 185 + 3) * kMs);
}

TEST_F(ClockExtrapolationTest, OnlyTheClockThatWasReadIsExtrapolated) {
  for (LONGLONG ms = 0; ms <= 100; ms += 10) ReadAt(ms);
  ASSERT_TRUE(Trusted(100));
  EXPECT_FALSE(Trusted(100, kClock + 1)) << "another clock set since";
  ReadAt(110, kClock + 1);
  EXPECT_FALSE(Trusted(110, kClock + 1)) << "its readings start anew";
  EXPECT_FALSE(Trusted(110)) << "nor is the first one trusted after it";
}

// A reading whose thread was held up between the counters still shows
// whether the clock keeps to the line, but is too vague to carry forward;
// one held up beyond the tolerance shows nothing.
TEST_F(ClockExtrapolationTest, AHeldUpReadingChecksTheLineButIsNotCarriedForward) {
  for (LONGLONG ms = 0; ms <= 100; ms += 10) ReadAt(ms);
  // Held up for 1 ms, and 1.5 ms above the line: on it, within the tolerance.
  clock.NoteReading(kClock, 7000 * kMs + 110 * kMs + 15000, 109 * kMs, 110 * kMs);
  REFERENCE_TIME time = 0;
  ASSERT_TRUE(clock.Extrapolate(kClock, 112 * kMs, &time));
  EXPECT_EQ(time, (7000 + 112) * kMs) << "carried from the reading at 100 ms";
  const LONGLONG recheckMs = ClockExtrapolation::kRecheck / kMs;
  EXPECT_FALSE(clock.WantsReading(kClock, (110 + recheckMs - 1) * kMs)) << "it was a check";
  // Held up for longer than the line's tolerance, 5 ms, and on it: a check.
  clock.NoteReading(kClock, (7000 + 115) * kMs, 113 * kMs, 118 * kMs);
  EXPECT_TRUE(Trusted(118));
  EXPECT_FALSE(clock.WantsReading(kClock, (118 + recheckMs - 1) * kMs));
  // Held up for 25 ms: passed over, neither a check nor carried forward.
  clock.NoteReading(kClock, 7000 * kMs, 120 * kMs, 145 * kMs);
  EXPECT_TRUE(Trusted(145));
  EXPECT_TRUE(clock.WantsReading(kClock, (118 + recheckMs) * kMs));
  // Just within the bracket a reading is carried forward.
  clock.NoteReading(kClock, (7000 + 150) * kMs, 150 * kMs - ClockExtrapolation::kBracket,
                    150 * kMs);
  ASSERT_TRUE(clock.Extrapolate(kClock, 151 * kMs, &time));
  EXPECT_EQ(time, (7000 + 151) * kMs);
  // Held up for 1 ms and 5 ms off the line: the trust ends.
  clock.NoteReading(kClock, (7000 + 160 + 5) * kMs, 159 * kMs, 160 * kMs);
  EXPECT_FALSE(Trusted(160));
  EXPECT_TRUE(clock.WantsReading(kClock, 161 * kMs));
}

TEST_F(ClockExtrapolationTest, ReachesNoFurtherThanTheHorizonNorBackwards) {
  for (LONGLONG ms = 0; ms <= 100; ms += 10) ReadAt(ms);
  const LONGLONG horizonMs = ClockExtrapolation::kHorizon / kMs;
  EXPECT_TRUE(Trusted(100 + horizonMs));
  EXPECT_FALSE(Trusted(100 + horizonMs + 1)) << "read the clock again";
  EXPECT_FALSE(Trusted(99)) << "a counter before the latest reading";
  ReadAt(100 + horizonMs + 1);
  EXPECT_TRUE(Trusted(100 + horizonMs + 1)) << "a reading far on, still on the line";
}

TEST_F(ClockExtrapolationTest, ATrustedClockIsStillReadEveryRecheck) {
  EXPECT_TRUE(clock.WantsReading(kClock, 0)) << "nothing read yet";
  for (LONGLONG ms = 0; ms < 70; ms += 10) {
    ReadAt(ms);
    EXPECT_TRUE(clock.WantsReading(kClock, (ms + 1) * kMs)) << "not yet trusted at " << ms;
  }
  ReadAt(70);
  const LONGLONG recheckMs = ClockExtrapolation::kRecheck / kMs;
  EXPECT_FALSE(clock.WantsReading(kClock, 71 * kMs));
  EXPECT_FALSE(clock.WantsReading(kClock, (70 + recheckMs - 1) * kMs));
  EXPECT_TRUE(clock.WantsReading(kClock, (70 + recheckMs) * kMs));
  EXPECT_TRUE(clock.WantsReading(kClock + 1, 71 * kMs)) << "another clock";
  EXPECT_TRUE(clock.WantsReading(kClock, 69 * kMs)) << "a counter before the latest reading";
  // The recheck finds the clock gone off the line: read at every arrival again.
  const LONGLONG at = (70 + recheckMs) * kMs;
  clock.NoteReading(kClock, (7000 + 70 + recheckMs + 5) * kMs, at, at);
  EXPECT_TRUE(clock.WantsReading(kClock, at + kMs));
}

TEST_F(ClockExtrapolationTest, NoReadingNothingTrusted) {
  EXPECT_FALSE(Trusted(0));
  EXPECT_FALSE(Trusted(1000));
}

// The counter in its own ticks, over a run of forty days: converted without
// overflow, to the unit.
TEST(ClockExtrapolationUnits, AnOddFrequencyOverDays) {
  constexpr LONGLONG kOdd = 3579545;  // the ACPI timer's
  ClockExtrapolation clock(kOdd);
  const auto readAt = [&](LONGLONG counter) {
    clock.NoteReading(kClock, counter / kOdd * 10000000 + counter % kOdd * 10000000 / kOdd, counter,
                      counter);
  };
  for (int i = 0; i <= 10; ++i) readAt(i * kOdd / 100);  // every 10 ms, to the tick
  const LONGLONG later = kOdd * 86400 * 40;
  readAt(later);
  REFERENCE_TIME time = 0;
  ASSERT_TRUE(clock.Extrapolate(kClock, later + kOdd, &time)) << "the run holds";
  EXPECT_EQ(time, REFERENCE_TIME{86400} * 40 * 10000000 + 10000000) << "one second on";
}

}  // namespace
}  // namespace tacemo::testing
