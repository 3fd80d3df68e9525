#include "renderer/stream_clock.h"

#include <wrl/client.h>

#include "object/saturating.h"
#include "renderer/sample_scheduler.h"

namespace tacemo {
namespace {

LONGLONG PerformanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

LONGLONG PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace

StreamClock::StreamClock(SampleScheduler* scheduler)
    : scheduler(scheduler), extrapolation(PerformanceFrequency()) {}

bool StreamClock::Now(REFERENCE_TIME* streamTime) {
  LONG clockNumber = 0;
  REFERENCE_TIME streamStart = 0;
  // Held even when it is not read: a hold costs two interlocked calls, and
  // the number and stream start come from the same step.
  const Microsoft::WRL::ComPtr<IReferenceClock> clock =
      scheduler->HoldClock(&clockNumber, &streamStart);
  if (!clock) return false;
  const LONGLONG before = PerformanceCounter();
  REFERENCE_TIME clockTime = 0;
  if (extrapolation.WantsReading(clockNumber, before) ||
      !extrapolation.Extrapolate(clockNumber, before, &clockTime)) {
    if (FAILED(clock->GetTime(&clockTime))) return false;
    extrapolation.NoteReading(clockNumber, clockTime, before, PerformanceCounter());
  }
  *streamTime = SaturatingSub(clockTime, streamStart);
  return true;
}

}  // namespace tacemo
