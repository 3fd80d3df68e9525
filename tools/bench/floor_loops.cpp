/*
 * Supplies the bare waits and event calls that the figures set beside the renderer's own results.
 * The sinks take the renderer's place behind a sample feeder: one blocks until the reference clock
 * reaches each sample's due time, the other makes the event calls of a hand-over without blocking.
 * A parked thread gives the cost of a release; its Park and ReleaseAndTime have to be called in
 * turn. A multimedia timer shot is timed against the same kind of clock.
 */
#include "floor_loops.h"

#include <mmsystem.h>
#include <objbase.h>
#include <uuids.h>

#include "object/result.h"
#include "support/precise_clock.h"

namespace tacemo::bench {
namespace {

// As the renderer's wait: long slices, so a wait is never cut short.
constexpr DWORD kWaitSliceMs = 10000;

}  // namespace

// The allocator is handed over already committed, since GetBuffer fails on one that is not. The
// caller owns the reference; on failure *out stays null.
HRESULT MakeAllocator(long buffers, long bufferBytes, IMemAllocator** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Microsoft::WRL::ComPtr<IMemAllocator> allocator;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IMemAllocator,
                                    reinterpret_cast<void**>(allocator.GetAddressOf())));
  ALLOCATOR_PROPERTIES wanted = {buffers, bufferBytes, 1, 0};
  ALLOCATOR_PROPERTIES actual = {};
  RETURN_IF_FAILED(allocator->SetProperties(&wanted, &actual));
  RETURN_IF_FAILED(allocator->Commit());
  *out = allocator.Detach();
  return S_OK;
}

// adviseEvent resets itself, so one advise ends one wait. releaseEvent stays set, so a release
// also lets later samples through until it is reset.
AdviseWaitSink::AdviseWaitSink(IReferenceClock* sinkClock)
    : clock(sinkClock),
      adviseEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      releaseEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

AdviseWaitSink::~AdviseWaitSink() {
  CloseHandle(adviseEvent);
  CloseHandle(releaseEvent);
}

// The wait ends when the clock reaches streamStart + start: with 5,000,000 and 100,000, at
// 5,100,000.
HRESULT AdviseWaitSink::Deliver(IMediaSample* /*sample*/, REFERENCE_TIME start,
                                REFERENCE_TIME /*stop*/) {
  DWORD_PTR cookie = 0;
  if (FAILED(
          clock->AdviseTime(streamStart, start, reinterpret_cast<HEVENT>(adviseEvent), &cookie))) {
    InterlockedIncrement(&abandoned);
    return S_OK;
  }
  // When both events are set the wait reports the lower index, so a release wins over a due time.
  HANDLE events[2] = {releaseEvent, adviseEvent};
  DWORD result;
  do {
    result = WaitForMultipleObjects(2, events, FALSE, kWaitSliceMs);
  } while (result == WAIT_TIMEOUT);
  if (result == WAIT_OBJECT_0) {
    // An advise left pending would set adviseEvent later and end another sample's wait too early.
    clock->Unadvise(cookie);
    InterlockedIncrement(&abandoned);
  }
  return S_OK;
}

HandOverSink::HandOverSink()
    : events{CreateEventW(nullptr, TRUE, FALSE, nullptr),
             CreateEventW(nullptr, FALSE, FALSE, nullptr)} {}

HandOverSink::~HandOverSink() {
  CloseHandle(events[0]);
  CloseHandle(events[1]);
}

HRESULT HandOverSink::Deliver(IMediaSample* /*sample*/, REFERENCE_TIME /*start*/,
                              REFERENCE_TIME /*stop*/) {
  // The event is set before the wait, which therefore returns at once and clears it; the thread
  // pays for three event calls but never sleeps.
  SetEvent(events[1]);
  WaitForMultipleObjects(2, events, FALSE, kWaitSliceMs);
  ResetEvent(events[1]);
  return S_OK;
}

BlockedThread::BlockedThread()
    : park(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      release(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      idle(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      left(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      ready(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      thread(CreateThread(nullptr, 64 * 1024, ThreadMain, this, STACK_SIZE_PARAM_IS_A_RESERVATION,
                          nullptr)) {}

BlockedThread::~BlockedThread() {
  // quit is set before the events, so that a thread woken from park sees it. A thread still
  // waiting for release passes through and finds park set on its next turn.
  InterlockedExchange(&quit, 1);
  SetEvent(park);
  SetEvent(release);
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  CloseHandle(park);
  CloseHandle(release);
  CloseHandle(idle);
  CloseHandle(left);
  CloseHandle(ready);
}

DWORD WINAPI BlockedThread::ThreadMain(void* self) {
  auto* blocked = static_cast<BlockedThread*>(self);
  for (;;) {
    WaitForSingleObject(blocked->park, INFINITE);
    if (blocked->quit) return 0;
    HANDLE events[2] = {blocked->release, blocked->idle};
    // Signalled just before the wait, not from within it, so a caller of Park still has to allow
    // the thread a moment to block.
    SetEvent(blocked->ready);
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
    SetEvent(blocked->left);
  }
}

void BlockedThread::Park() {
  // release is still set from the previous try; without the reset the thread would run straight
  // through its wait.
  ResetEvent(release);
  SetEvent(park);
  WaitForSingleObject(ready, INFINITE);
}

// Needs a Park before each call: otherwise the thread sits at park, left is never set and the wait
// for it does not end.
LONGLONG BlockedThread::ReleaseAndTime() {
  const LONGLONG start = support::PreciseNow();
  SetEvent(release);
  WaitForSingleObject(left, INFINITE);
  Sleep(1);
  return support::PreciseNow() - start;
}

namespace {

struct TimerShot {
  LONGLONG firedAt = 0;
  HANDLE fired = nullptr;
};

void CALLBACK OnTimer(UINT /*id*/, UINT /*message*/, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* shot = reinterpret_cast<TimerShot*>(user);
  // The time is stored before the event is set, so the woken thread reads a finished value.
  shot->firedAt = support::PreciseNow();
  SetEvent(shot->fired);
}

}  // namespace

HRESULT OneShotTimerLateness(IReferenceClock* clock, const tools::ClockTimeline& timeline,
                             REFERENCE_TIME ahead, REFERENCE_TIME* lateness) {
  if (!clock || !lateness) return E_POINTER;
  TimerShot shot;
  shot.fired = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!shot.fired) return LastErrorResult();
  const REFERENCE_TIME due = timeline.Now() + ahead;
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  // The division drops part of a millisecond: 129,999 units become 12 ms. The timer can thus fire
  // slightly before due, and the lateness can be negative.
  const LONGLONG delayMs = (due - now) / 10000;
  const UINT id =
      timeSetEvent(static_cast<UINT>(delayMs > 0 ? delayMs : 0), 10, OnTimer,
                   reinterpret_cast<DWORD_PTR>(&shot), TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  HRESULT result = S_OK;
  if (!id) {
    result = E_FAIL;
  } else if (WaitForSingleObject(shot.fired, static_cast<DWORD>(delayMs) + 5000) != WAIT_OBJECT_0) {
    timeKillEvent(id);
    result = E_FAIL;
  } else {
    *lateness = timeline.ClockAt(shot.firedAt) - due;
  }
  CloseHandle(shot.fired);
  return result;
}

}  // namespace tacemo::bench
