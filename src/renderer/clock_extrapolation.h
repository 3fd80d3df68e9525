#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo {

// The reference clock's time without asking the clock: its latest reading
// carried forward on the performance counter, once the readings have shown
// that the clock keeps the counter's pace. Asking the platform's system clock
// takes the clock's lock, which its own thread holds while it fires advises:
// just after an advise, a reading waits for that thread, and with one clock
// shared by many renderers every such wait delays the next advise for all of
// them. A clock that is set by hand, jumps, stands still or runs at another
// rate is never extrapolated: its caller reads it instead.
//
// A reading is the clock's time with the counter before and after it. A run
// is a series of readings of one clock that all lie within kTolerance of the
// line the run's first reading and the counter draw; a reading off that line
// ends the run. A reading whose counter moved by at most kBracket is precise:
// it starts a run if none holds, and is what later times are carried forward
// from. One held up for longer (the thread was preempted, or waited for the
// clock's lock, as it does when many renderers share an overloaded clock)
// still checks the line, up to kVague; beyond, it tells nothing.
//
// Extrapolation needs a run of kTrustReadings readings over kTrustSpan of
// counter time at least, and a check no more than kHorizon before. A trusted
// clock is read again every kRecheck, so that one that leaves the counter's
// pace is caught. A clock the test sets by hand cannot keep to the line that
// many times but by the test's design.
//
// Counter values are the caller's (QueryPerformanceCounter), so that a test
// can give its own. One thread only: the renderer's streaming thread.
class ClockExtrapolation {
 public:
  static constexpr REFERENCE_TIME kTolerance = 2 * 10000;  // the system clock moves in 1 ms steps
  static constexpr REFERENCE_TIME kTrustSpan = 50 * 10000;
  static constexpr int kTrustReadings = 8;
  static constexpr REFERENCE_TIME kHorizon = 2000 * 10000;
  static constexpr REFERENCE_TIME kBracket = 2000;  // 0.2 ms
  static constexpr REFERENCE_TIME kVague = 20 * 10000;
  static constexpr REFERENCE_TIME kRecheck = 1000 * 10000;

  // frequency: the counter's ticks per second, above 0.
  explicit ClockExtrapolation(LONGLONG frequency);

  // The time of the clock numbered clockNumber, read between the counter
  // values before and after.
  void NoteReading(LONG clockNumber, REFERENCE_TIME time, LONGLONG before, LONGLONG after);
  // Whether the clock numbered clockNumber should be read at counter: while
  // it is not trusted, and once every kRecheck when it is.
  bool WantsReading(LONG clockNumber, LONGLONG counter) const;
  // The time of the clock numbered clockNumber at counter, if it may be
  // extrapolated from the readings; false when it must be read.
  bool Extrapolate(LONG clockNumber, LONGLONG counter, REFERENCE_TIME* time) const;

 private:
  // Counter ticks in 100 ns units.
  REFERENCE_TIME Units(LONGLONG ticks) const;
  // Whether time, read between the counters before and after, lies on the run's line.
  bool OnRun(REFERENCE_TIME time, LONGLONG before, LONGLONG after) const;
  void StartRun(LONG clockNumber, REFERENCE_TIME time, LONGLONG counter);

  const LONGLONG frequency;
  bool haveReading = false;
  LONG clock = 0;
  REFERENCE_TIME runTime = 0;
  LONGLONG runCounter = 0;
  int runReadings = 0;
  // The latest precise reading.
  REFERENCE_TIME lastTime = 0;
  LONGLONG lastCounter = 0;
  LONGLONG lastCheck = 0;  // the counter of the latest reading on the line
  bool trusted = false;
};

}  // namespace tacemo
