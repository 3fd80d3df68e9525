/*
 * Decides from past readings whether a clock keeps pace with the performance counter and, if it
 * does, computes its time from the counter alone. NoteReading builds or ends the run; WantsReading
 * and Extrapolate only consult what it left.
 */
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

// The clock was read somewhere between the two counters, so the window spans both. At 10 MHz, with
// a run begun at time 0 and counter 0, counters 1000000 and 1001000 accept times from 980000 to
// 1021000.
bool ClockExtrapolation::OnRun(REFERENCE_TIME time, LONGLONG before, LONGLONG after) const {
  if (before < lastCheck || before < runCounter) return false;
  const REFERENCE_TIME earliest = runTime + Units(before - runCounter) - kTolerance;
  const REFERENCE_TIME latest = runTime + Units(after - runCounter) + kTolerance;
  return time >= earliest && time <= latest;
}

void ClockExtrapolation::StartRun(LONG clockNumber, REFERENCE_TIME time, LONGLONG counter) {
  haveReading = true;
  clock = clockNumber;
  runTime = time;
  runCounter = counter;
  runReadings = 1;
  trusted = false;
}

void ClockExtrapolation::NoteReading(LONG clockNumber, REFERENCE_TIME time, LONGLONG before,
                                     LONGLONG after) {
  if (after < before) return;
  const REFERENCE_TIME held = Units(after - before);
  // Run, trust and lastCheck stay as they are, so a recheck that was due stays due.
  if (held > kVague) return;
  const bool precise = held <= kBracket;
  if (haveReading && clockNumber == clock && OnRun(time, before, after)) {
    if (runReadings < kTrustReadings) ++runReadings;
    trusted = runReadings >= kTrustReadings && Units(after - runCounter) >= kTrustSpan;
  } else if (precise) {
    StartRun(clockNumber, time, after);
  } else {
    haveReading = false;  // off the line, and too vague to start another
    trusted = false;
    return;
  }
  // A vague reading on the line renews the check but not the point extrapolated from.
  lastCheck = after;
  if (precise) {
    lastTime = time;
    lastCounter = after;
  }
}

bool ClockExtrapolation::WantsReading(LONG clockNumber, LONGLONG counter) const {
  if (!trusted || clockNumber != clock || counter < lastCheck) return true;
  // Between kRecheck and kHorizon both this and Extrapolate return true, so a late recheck does
  // not stop extrapolation.
  return Units(counter - lastCheck) >= kRecheck;
}

bool ClockExtrapolation::Extrapolate(LONG clockNumber, LONGLONG counter,
                                     REFERENCE_TIME* time) const {
  if (!trusted || clockNumber != clock || counter < lastCheck) return false;
  if (Units(counter - lastCheck) > kHorizon) return false;
  *time = lastTime + Units(counter - lastCounter);
  return true;
}

}  // namespace tacemo
