#include "renderer/sample_scheduler.h"

#include <vfwmsgs.h>

namespace tacemo {
namespace {

// A slice, not a bound: a state change always sets the release event.
constexpr DWORD kWaitSliceMs = 10000;

}  // namespace

SampleScheduler::SampleScheduler()
    : renderEvent(FALSE),
      clock(nullptr),
      clockNumber(0),
      streamStart(0),
      adviseCookie(0),
      adviseBase(0),
      adviseStart(0),
      pendingSignals(0),
      adviseEpoch(0),
      dueNow(false),
      waiting(false) {}

SampleScheduler::~SampleScheduler() { Cancel(); }

void SampleScheduler::SetClock(IReferenceClock* newClock) {
  LockHolder guard(&clockLock);
  ++clockNumber;
  if (newClock == clock) return;
  const bool moving = adviseCookie != 0;
  if (moving) CancelAdviseLocked();  // the old clock is alive until the filter lets it go
  clock = newClock;
  if (!moving) return;
  // A wait under way owns the advise made here, not the one it started with:
  // the one it may have consumed already must not take this one's place.
  ++adviseEpoch;
  if (!clock || FAILED(AdviseLocked(adviseBase, adviseStart))) DueNowLocked();
}

void SampleScheduler::SetStreamStart(REFERENCE_TIME start) {
  LockHolder guard(&clockLock);
  streamStart = start;
}

Microsoft::WRL::ComPtr<IReferenceClock> SampleScheduler::HoldClock(LONG* number,
                                                                   REFERENCE_TIME* start) {
  LockHolder guard(&clockLock);
  if (number) *number = clockNumber;
  if (start) *start = streamStart;
  return Microsoft::WRL::ComPtr<IReferenceClock>(clock);
}

HRESULT SampleScheduler::ReadClock(REFERENCE_TIME* clockTime, REFERENCE_TIME* start) {
  LockHolder guard(&clockLock);
  if (start) *start = streamStart;
  if (!clock) return VFW_E_NO_CLOCK;
  return clock->GetTime(clockTime);
}

HRESULT SampleScheduler::ScheduleAt(REFERENCE_TIME base, REFERENCE_TIME start) {
  LockHolder guard(&clockLock);
  // An earlier advise or signal still pending would release this sample early.
  DisarmLocked();
  if (!clock) return VFW_E_NO_CLOCK;
  return AdviseLocked(base, start);
}

HRESULT SampleScheduler::AdviseLocked(REFERENCE_TIME base, REFERENCE_TIME start) {
  DWORD_PTR cookie = 0;
  const HRESULT advised =
      clock->AdviseTime(base, start, reinterpret_cast<HEVENT>(renderEvent.Handle()), &cookie);
  if (FAILED(advised)) return advised;
  adviseCookie = cookie;
  adviseBase = base;
  adviseStart = start;
  ++pendingSignals;
  return S_OK;
}

void SampleScheduler::ScheduleNow() {
  LockHolder guard(&clockLock);
  DisarmLocked();
  DueNowLocked();
}

void SampleScheduler::SignalNow() {
  LockHolder guard(&clockLock);
  DueNowLocked();
}

void SampleScheduler::DueNowLocked() {
  if (waiting) {
    SignalRenderLocked();
  } else {
    dueNow = true;
  }
}

HRESULT SampleScheduler::Cancel() {
  LockHolder guard(&clockLock);
  const bool cancelled = DisarmLocked();
  ++adviseEpoch;
  return cancelled ? S_OK : S_FALSE;
}

HRESULT SampleScheduler::WaitUntilDue(HANDLE release) {
  LONG epoch;
  {
    LockHolder guard(&clockLock);
    if (dueNow) {
      dueNow = false;
      return S_OK;
    }
    waiting = true;
    epoch = adviseEpoch;
  }
  // Listed first, so a state change takes precedence over a due sample.
  HANDLE events[2] = {release, renderEvent.Handle()};
  DWORD result;
  do {
    result = WaitForMultipleObjects(2, events, FALSE, kWaitSliceMs);
  } while (result == WAIT_TIMEOUT);
  // Released: waiting stays set, as the thread that released this one may
  // hold clockLock for a while (Unadvise), and this thread is to leave the
  // receive path at once. A stale mark costs the next due-at-once one event
  // round trip; a missing one would leave a waiter unsignalled.
  if (result == WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
  ForgetAdvise(epoch);
  return S_OK;
}

bool SampleScheduler::AdvisePending() {
  LockHolder guard(&clockLock);
  return adviseCookie != 0;
}

bool SampleScheduler::WaitUnderWay() {
  LockHolder guard(&clockLock);
  return waiting;
}

bool SampleScheduler::DisarmLocked() {
  dueNow = false;
  const bool cancelled = adviseCookie != 0;
  if (cancelled) CancelAdviseLocked();
  // Only a signal armed since the last wait or reset can be pending.
  if (pendingSignals != 0) renderEvent.Reset();
  pendingSignals = 0;
  return cancelled;
}

void SampleScheduler::CancelAdviseLocked() {
  clock->Unadvise(adviseCookie);
  adviseCookie = 0;
}

void SampleScheduler::SignalRenderLocked() {
  ++pendingSignals;
  renderEvent.Set();
}

void SampleScheduler::ForgetAdvise(LONG epochAtWait) {
  LockHolder guard(&clockLock);
  waiting = false;
  if (adviseEpoch != epochAtWait) return;  // cancelled and perhaps re-armed: not ours
  if (pendingSignals > 0) --pendingSignals;
  if (pendingSignals == 0) {
    // Fired, or signalled directly: nothing to cancel.
    adviseCookie = 0;
  }
}

}  // namespace tacemo
