#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo {

// The time of CounterClock as a function of the performance counter, with the
// rig's bends (ITacemoClockControl): a rate offset in ppm, a stall, forward
// steps. Pure and exact: counter values are the caller's, so that a test
// gives its own.
//
// The time is an anchor (a time and the counter there) carried forward on
// the counter, scaled by the rate: anchorTime + Scaled(Units(counter -
// anchorCounter)), each step rounded down. Every change re-anchors at the
// time it shows at its counter, so the time is the same just before and just
// after it (continuous); what the roundings dropped, less than 200 ns, is
// lost, never added. The time is read at the latest counter seen, so a
// counter older than one seen before (read on another thread before the
// lock) never takes it backwards.
//
// Not thread-safe: CounterClock calls it under its lock.
class ClockTimeline {
 public:
  static constexpr LONG kMaxRateOffsetPpm = 100000;  // TACEMO_CLOCK_MAX_RATE_OFFSET_PPM
  // What CounterAt gives for a time the clock will not reach on its own.
  static constexpr LONGLONG kNever = 0x7fffffffffffffffLL;

  // Starts at the counter's own time in 100 ns units, at the counter's rate.
  // frequency: the counter's ticks per second, above 0.
  ClockTimeline(LONGLONG frequency, LONGLONG counter);

  // The time at counter, or at the latest counter seen if that is later.
  REFERENCE_TIME Now(LONGLONG counter);
  // Now, and whether it is later than the previous Read's (the first is):
  // IReferenceClock::GetTime's S_OK against S_FALSE.
  bool Read(LONGLONG counter, REFERENCE_TIME* time);

  // E_INVALIDARG beyond kMaxRateOffsetPpm either way, changing nothing.
  HRESULT SetRateOffset(LONGLONG counter, LONG ppm);
  // S_FALSE when it already was so.
  HRESULT SetStalled(LONGLONG counter, bool stalled);
  // E_INVALIDARG for a negative forward or one past the largest time.
  HRESULT Step(LONGLONG counter, REFERENCE_TIME forward);

  // The earliest counter at which the time reaches time: the anchor's
  // counter or earlier when it has already; kNever while stalled short of it,
  // or when the counter cannot get there.
  LONGLONG CounterAt(REFERENCE_TIME time) const;

  LONG RateOffset() const { return ratePpm; }
  bool Stalled() const { return stalled; }
  REFERENCE_TIME Stepped() const { return stepped; }

 private:
  // The anchor carried forward to counter (at least anchorCounter).
  REFERENCE_TIME TimeAt(LONGLONG counter) const;
  // Re-anchors at the time Now shows at counter.
  void Anchor(LONGLONG counter);

  const LONGLONG frequency;
  LONGLONG anchorCounter;
  REFERENCE_TIME anchorTime;
  LONGLONG latestCounter;  // at least anchorCounter
  LONG ratePpm = 0;
  bool stalled = false;
  REFERENCE_TIME stepped = 0;
  bool haveRead = false;
  REFERENCE_TIME lastRead = 0;
};

}  // namespace tacemo
