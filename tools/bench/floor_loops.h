#pragma once

#include <windows.h>

#include <strmif.h>

#include <wrl/client.h>

#include "clock_timeline.h"
#include "sample_feeder.h"

// The floors: what the platform itself costs beneath any clock-driven
// renderer, each doing the platform calls that the renderer's work needs and
// nothing else, so that a figure can be read against them.
namespace tacemo::bench {

// A committed platform allocator (CLSID_MemoryAllocator), as the upstream pin
// gets one, for floor loops that have no renderer to negotiate with.
HRESULT MakeAllocator(long buffers, long bufferBytes, IMemAllocator** out);

// The pacing floor: for each sample, the clock's advise for its start time and
// a wait for it, on the same kinds of events as the renderer's streaming
// thread waits on (an auto-reset advise event and a manual-reset release
// event), without a renderer. Release lets a wait that never ends go (some
// advises are accepted and never fire when a process has many clocks).
class AdviseWaitSink final : public tools::SampleSink {
 public:
  explicit AdviseWaitSink(IReferenceClock* clock);
  ~AdviseWaitSink();
  AdviseWaitSink(const AdviseWaitSink&) = delete;
  AdviseWaitSink& operator=(const AdviseWaitSink&) = delete;

  void SetStreamStart(REFERENCE_TIME start) { streamStart = start; }
  void Release() { SetEvent(releaseEvent); }
  void Rearm() { ResetEvent(releaseEvent); }
  LONG Abandoned() const { return abandoned; }  // waits ended by Release or refused advises

  HRESULT Deliver(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop) override;

 private:
  Microsoft::WRL::ComPtr<IReferenceClock> clock;
  REFERENCE_TIME streamStart = 0;
  HANDLE adviseEvent;   // auto-reset, signalled by the clock
  HANDLE releaseEvent;  // manual-reset, set by Release
  volatile LONG abandoned = 0;
};

// The hand-over floor of an unpaced sample: the kernel event calls that
// passing one sample from the upstream thread to a renderer and back needs
// (a set, a wait that returns at once, a reset).
class HandOverSink final : public tools::SampleSink {
 public:
  HandOverSink();
  ~HandOverSink();
  HandOverSink(const HandOverSink&) = delete;
  HandOverSink& operator=(const HandOverSink&) = delete;

  HRESULT Deliver(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop) override;

 private:
  HANDLE events[2];  // release (manual, never set), due (auto-reset)
};

// The upstream's own per-sample work alone: the sink does nothing.
class NothingSink final : public tools::SampleSink {
 public:
  HRESULT Deliver(IMediaSample*, REFERENCE_TIME, REFERENCE_TIME) override { return S_OK; }
};

// The release floor: a thread blocked on an event, released by another that
// waits for it to leave, as a stop releases a streaming thread; plus the one
// 1 ms sleep with which a stopping thread polls.
class BlockedThread {
 public:
  BlockedThread();
  ~BlockedThread();
  BlockedThread(const BlockedThread&) = delete;
  BlockedThread& operator=(const BlockedThread&) = delete;

  // Sends the thread into its wait; returns when it is about to wait (give it
  // a moment more to be inside).
  void Park();
  // Releases it, waits until it has left, sleeps 1 ms: the time taken.
  LONGLONG ReleaseAndTime();

 private:
  static DWORD WINAPI ThreadMain(void* self);

  HANDLE park;     // auto-reset: go and wait
  HANDLE release;  // manual-reset: leave the wait
  HANDLE idle;     // auto-reset, never set: the second event of the wait
  HANDLE left;     // auto-reset: the thread has left the wait
  HANDLE ready;    // auto-reset: the thread is about to wait
  HANDLE thread;
  volatile LONG quit = 0;
};

// One one-shot multimedia timer's lateness, armed as the renderer arms its
// end-of-stream timer: the delay from the clock's present time to a due time
// `ahead` from now, in whole milliseconds, at a resolution of 10 ms. The
// callback's time on the timeline, minus the due time.
HRESULT OneShotTimerLateness(IReferenceClock* clock, const tools::ClockTimeline& timeline,
                             REFERENCE_TIME ahead, REFERENCE_TIME* lateness);

}  // namespace tacemo::bench
