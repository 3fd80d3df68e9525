#include "platform/clock_timeline.h"

namespace tacemo {

namespace {

constexpr LONGLONG kUnitsPerSecond = 10000000;
constexpr LONGLONG kMillion = 1000000;
constexpr LONGLONG kLargest = ClockTimeline::kNever;

LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b) { return a > kLargest - b ? kLargest : a + b; }

// Counter ticks in 100 ns units, rounded down. In two parts: ticks times 10^7
// overflows within a day at 10 MHz.
LONGLONG Units(LONGLONG ticks, LONGLONG frequency) {
  const LONGLONG seconds = ticks / frequency;
  if (seconds > kLargest / kUnitsPerSecond) return kLargest;
  return SaturatingAdd(seconds * kUnitsPerSecond, ticks % frequency * kUnitsPerSecond / frequency);
}

// Elapsed units at the rate offset, rounded towards the counter's own pace:
// e + e * ppm / 10^6, monotonic in e for any offset above -10^6.
LONGLONG Scaled(LONGLONG units, LONG ppm) {
  const LONGLONG extra = units / kMillion * ppm + units % kMillion * ppm / kMillion;
  return extra > 0 ? SaturatingAdd(units, extra) : units + extra;
}

}  // namespace

ClockTimeline::ClockTimeline(LONGLONG frequency, LONGLONG counter)
    : frequency(frequency),
      anchorCounter(counter),
      anchorTime(counter > 0 ? Units(counter, frequency) : 0),
      latestCounter(counter) {}

REFERENCE_TIME ClockTimeline::TimeAt(LONGLONG counter) const {
  if (stalled || counter <= anchorCounter) return anchorTime;
  return SaturatingAdd(anchorTime, Scaled(Units(counter - anchorCounter, frequency), ratePpm));
}

REFERENCE_TIME ClockTimeline::Now(LONGLONG counter) {
  if (counter > latestCounter) latestCounter = counter;
  return TimeAt(latestCounter);
}

bool ClockTimeline::Read(LONGLONG counter, REFERENCE_TIME* time) {
  *time = Now(counter);
  const bool later = !haveRead || *time > lastRead;
  haveRead = true;
  lastRead = *time;
  return later;
}

void ClockTimeline::Anchor(LONGLONG counter) {
  anchorTime = Now(counter);
  anchorCounter = latestCounter;
}

HRESULT ClockTimeline::SetRateOffset(LONGLONG counter, LONG ppm) {
  if (ppm > kMaxRateOffsetPpm || ppm < -kMaxRateOffsetPpm) return E_INVALIDARG;
  Anchor(counter);
  ratePpm = ppm;
  return S_OK;
}

HRESULT ClockTimeline::SetStalled(LONGLONG counter, bool stall) {
  if (stall == stalled) return S_FALSE;
  Anchor(counter);
  stalled = stall;
  return S_OK;
}

HRESULT ClockTimeline::Step(LONGLONG counter, REFERENCE_TIME forward) {
  if (forward < 0 || Now(counter) > kLargest - forward) return E_INVALIDARG;
  Anchor(counter);
  anchorTime += forward;
  stepped = SaturatingAdd(stepped, forward);
  return S_OK;
}

LONGLONG ClockTimeline::CounterAt(REFERENCE_TIME time) const {
  if (time <= anchorTime) return anchorCounter;
  if (stalled) return kNever;
  const LONGLONG wanted = time - anchorTime;
  // The fewest elapsed units that scale to wanted: an estimate of
  // wanted * 10^6 / (10^6 + ppm), then corrected by the rounding.
  const LONGLONG pace = kMillion + ratePpm;
  if (wanted / pace > kLargest / kMillion - 1) return kNever;
  LONGLONG units = wanted / pace * kMillion + (wanted % pace * kMillion + pace - 1) / pace;
  while (Scaled(units, ratePpm) < wanted) ++units;
  while (units > 0 && Scaled(units - 1, ratePpm) >= wanted) --units;
  // The fewest ticks that make those units, likewise.
  if (units / kUnitsPerSecond > kLargest / frequency - 1) return kNever;
  LONGLONG ticks = units / kUnitsPerSecond * frequency +
                   (units % kUnitsPerSecond * frequency + kUnitsPerSecond - 1) / kUnitsPerSecond;
  while (Units(ticks, frequency) < units) ++ticks;
  while (ticks > 0 && Units(ticks - 1, frequency) >= units) --ticks;
  return ticks > kLargest - anchorCounter ? kNever : anchorCounter + ticks;
}

}  // namespace tacemo
