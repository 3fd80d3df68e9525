#include "renderer/sample_scheduler.h"

#include <vfwmsgs.h>

namespace tacemo {
namespace {

// A slice, not a bound: a state change always sets the release event.
constexpr DWORD kWaitSliceMs = 10000;

}  // namespace

SampleScheduler::SampleScheduler()
    : renderEvent(FALSE), adviseCookie(0), pendingSignals(0), adviseEpoch(0) {}

SampleScheduler::~SampleScheduler() { Cancel(); }

void SampleScheduler::SetClock(IReferenceClock* newClock) {
  Microsoft::WRL::ComPtr<IReferenceClock> incoming(newClock);
  LockHolder guard(&clockLock);
  clock.Swap(incoming);
}

Microsoft::WRL::ComPtr<IReferenceClock> SampleScheduler::Clock() {
  LockHolder guard(&clockLock);
  return clock;
}

HRESULT SampleScheduler::ScheduleAt(REFERENCE_TIME base, REFERENCE_TIME start) {
  LockHolder guard(&clockLock);
  // An earlier advise or signal still pending would release this sample early.
  DisarmLocked();
  if (!clock) return VFW_E_NO_CLOCK;
  DWORD_PTR cookie = 0;
  const HRESULT advised =
      clock->AdviseTime(base, start, reinterpret_cast<HEVENT>(renderEvent.Handle()), &cookie);
  if (FAILED(advised)) return advised;
  adviseCookie = cookie;
  adviseClock = clock;
  ++pendingSignals;
  return S_OK;
}

void SampleScheduler::ScheduleNow() {
  LockHolder guard(&clockLock);
  DisarmLocked();
  SignalRenderLocked();
}

void SampleScheduler::SignalNow() {
  LockHolder guard(&clockLock);
  SignalRenderLocked();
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
    epoch = adviseEpoch;
  }
  // Listed first, so a state change takes precedence over a due sample.
  HANDLE events[2] = {release, renderEvent.Handle()};
  DWORD result;
  do {
    result = WaitForMultipleObjects(2, events, FALSE, kWaitSliceMs);
  } while (result == WAIT_TIMEOUT);
  if (result == WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
  ForgetAdvise(epoch);
  return S_OK;
}

bool SampleScheduler::AdvisePending() {
  LockHolder guard(&clockLock);
  return adviseCookie != 0;
}

bool SampleScheduler::DisarmLocked() {
  const bool cancelled = adviseCookie != 0;
  if (cancelled) CancelAdviseLocked();
  // Only a signal armed since the last wait or reset can be pending.
  if (pendingSignals != 0) renderEvent.Reset();
  pendingSignals = 0;
  return cancelled;
}

void SampleScheduler::CancelAdviseLocked() {
  // The clock that accepted the advise, which need not be the current one.
  adviseClock->Unadvise(adviseCookie);
  adviseCookie = 0;
  adviseClock.Reset();
}

void SampleScheduler::SignalRenderLocked() {
  ++pendingSignals;
  renderEvent.Set();
}

void SampleScheduler::ForgetAdvise(LONG epochAtWait) {
  LockHolder guard(&clockLock);
  if (adviseEpoch != epochAtWait) return;  // cancelled and perhaps re-armed: not ours
  if (pendingSignals > 0) --pendingSignals;
  if (pendingSignals == 0) {
    // Fired, or signalled directly: nothing to cancel.
    adviseCookie = 0;
    adviseClock.Reset();
  }
}

}  // namespace tacemo
