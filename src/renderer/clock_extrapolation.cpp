#include "renderer/clock_extrapolation.h"

namespace tacemo {

namespace {
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
}  // namespace

ClockExtrapolation::ClockExtrapolation(LONGLONG frequency) : frequency(frequency) {}

REFERENCE_TIME ClockExtrapolation::Units(LONGLONG ticks) const {
  // In two parts: ticks times 10^7 overflows within a day at 10 MHz.
  return ticks / frequency * kUnitsPerSecond + ticks % frequency * kUnitsPerSecond / frequency;
}

bool ClockExtrapolation::OnRun(REFERENCE_TIME time, LONGLONG counter) const {
  if (counter < lastCounter) return false;
  const REFERENCE_TIME off = time - (runTime + Units(counter - runCounter));
  return off <= kTolerance && off >= -kTolerance;
}

void ClockExtrapolation::NoteReading(LONG clockNumber, REFERENCE_TIME time, LONGLONG before,
                                     LONGLONG after) {
  if (after < before || Units(after - before) > kBracket) return;
  const LONGLONG counter = after;
  if (haveReading && clockNumber == clock && OnRun(time, counter)) {
    if (runReadings < kTrustReadings) ++runReadings;
    trusted = runReadings >= kTrustReadings && Units(counter - runCounter) >= kTrustSpan;
  } else {
    haveReading = true;
    clock = clockNumber;
    runTime = time;
    runCounter = counter;
    runReadings = 1;
    trusted = false;
  }
  lastTime = time;
  lastCounter = counter;
}

bool ClockExtrapolation::WantsReading(LONG clockNumber, LONGLONG counter) const {
  if (!trusted || clockNumber != clock || counter < lastCounter) return true;
  return Units(counter - lastCounter) >= kRecheck;
}

bool ClockExtrapolation::Extrapolate(LONG clockNumber, LONGLONG counter,
                                     REFERENCE_TIME* time) const {
  if (!trusted || clockNumber != clock || counter < lastCounter) return false;
  const REFERENCE_TIME since = Units(counter - lastCounter);
  if (since > kHorizon) return false;
  *time = lastTime + since;
  return true;
}

}  // namespace tacemo
