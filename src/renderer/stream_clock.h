#pragma once

#include <windows.h>

#include <strmif.h>

#include "renderer/clock_extrapolation.h"

namespace tacemo {

class SampleScheduler;

// "Stream time now" for the statistics, in one step: the clock is held
// from the scheduler's copy together with its number and the run's stream
// start, and read only where ClockExtrapolation cannot carry its latest
// reading forward. The streaming thread's own; owned by the renderer.
class StreamClock {
 public:
  explicit StreamClock(SampleScheduler* scheduler);
  StreamClock(const StreamClock&) = delete;
  StreamClock& operator=(const StreamClock&) = delete;

  // The stream time now; false without a clock or when reading it fails.
  bool Now(REFERENCE_TIME* streamTime);

 private:
  SampleScheduler* const scheduler;  // not owned: the renderer's, which owns this too
  ClockExtrapolation extrapolation;
};

}  // namespace tacemo
