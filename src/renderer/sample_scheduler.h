#pragma once

#include <windows.h>

#include <strmif.h>

#include <wrl/client.h>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "platform/sync_event.h"

namespace tacemo {

// The renderer's clock scheduling: the one held sample is made due either by
// an advise on the reference clock or at once, and the streaming thread waits
// here until it is due or released. Owned by ClockedRenderer, one per renderer.
//
// It is also the one way to the clock for threads that hold no filterLock:
// it keeps a copy of the filter's clock and of the run's stream start, and
// hands the clock out held (HoldClock), so that a SetSyncSource on the graph
// thread never frees a clock that another thread is calling.
//
// Threads: the graph thread (SetClock, SetStreamStart, Schedule from Run,
// Cancel from Pause, Stop and destruction); the streaming thread (Schedule on
// admission, WaitUntilDue, Cancel after rendering, HoldClock for the
// statistics); the flushing thread (Cancel); the completion timer's thread
// (HoldClock). The clock's own thread only sets the render event.
//
// One lock, clockLock, guards everything here. It is the renderer's innermost
// lock: callers may hold filterLock, rendererLock or creationLock, and nothing
// is taken under it but the reference clock's own (AddRef, GetTime,
// AdviseTime, Unadvise). No reference on the clock is released under it.
class SampleScheduler {
 public:
  SampleScheduler();
  // Cancels an advise still pending: the clock must not signal a freed event.
  ~SampleScheduler();
  SampleScheduler(const SampleScheduler&) = delete;
  SampleScheduler& operator=(const SampleScheduler&) = delete;

  // The filter's new clock, or null. Keeps no reference: the filter's own
  // keeps the clock alive, so the filter calls this while it still holds the
  // old clock and its caller holds the new one (ClockedRenderer::
  // SetSyncSource). An advise pending on the old clock is cancelled there and
  // made again on the new one for the same time; with no new clock, or one
  // that refuses it, the sample is due at once.
  void SetClock(IReferenceClock* newClock) EXCLUDES(clockLock);
  // The stream start of the run that is starting.
  void SetStreamStart(REFERENCE_TIME start) EXCLUDES(clockLock);
  // The clock with a reference of the caller's own, for calls made without
  // clockLock; null without a clock. clockNumber (optional) tells one
  // SetClock's clock from the next one's, streamStart (optional) is the run's.
  Microsoft::WRL::ComPtr<IReferenceClock> HoldClock(LONG* clockNumber = nullptr,
                                                    REFERENCE_TIME* streamStart = nullptr)
      EXCLUDES(clockLock);
  // The clock's time (and the run's stream start, optional) read under
  // clockLock, without a hold: for a caller that holds a lock of ours, where
  // releasing a hold might drop a clock's last reference. While clockLock is
  // held the filter's own reference keeps the clock alive (see SetClock).
  // VFW_E_NO_CLOCK without a clock, else the clock's result.
  HRESULT ReadClock(REFERENCE_TIME* clockTime, REFERENCE_TIME* streamStart = nullptr)
      EXCLUDES(clockLock);

  // Replaces whatever was scheduled. At: due when the clock reaches
  // base + start; the clock's failure leaves nothing scheduled. Now: due at
  // once; with no wait under way it is only noted, and the next wait returns
  // at once without a kernel call (under Wine each costs a round trip to the
  // wineserver, as much as the upstream's own work on a sample).
  HRESULT ScheduleAt(REFERENCE_TIME base, REFERENCE_TIME start) EXCLUDES(clockLock);
  void ScheduleNow() EXCLUDES(clockLock);
  // Due at once, on top of what is scheduled: for a held sample that could
  // not be scheduled at all.
  void SignalNow() EXCLUDES(clockLock);
  // Cancels the advise and consumes any signal not yet waited for; S_OK if an
  // advise was pending, else S_FALSE. A wait under way then no longer owns
  // what is scheduled next.
  HRESULT Cancel() EXCLUDES(clockLock);
  // Blocks until the scheduled sample is due (S_OK) or release is signalled
  // (VFW_E_STATE_CHANGED), which wins when both are. Takes no lock while it
  // waits: the thread that sets release may hold any of the renderer's. A
  // sample noted due at once returns S_OK without looking at release: the
  // caller's state check under its locks decides then, as it must anyway for
  // a release that comes just after a wait.
  HRESULT WaitUntilDue(HANDLE release) EXCLUDES(clockLock);

  bool AdvisePending() EXCLUDES(clockLock);
  // A thread has entered WaitUntilDue's wait (and stays marked after a
  // release, see there): what a test waits for before it acts on the wait.
  bool WaitUnderWay() EXCLUDES(clockLock);

 private:
  // Cancels the advise and consumes any signal not yet waited for; true if an
  // advise was pending. Unlike Cancel it leaves the epoch, so a wait already
  // under way still owns what is armed next.
  bool DisarmLocked() REQUIRES(clockLock);
  void CancelAdviseLocked() REQUIRES(clockLock);
  HRESULT AdviseLocked(REFERENCE_TIME base, REFERENCE_TIME start) REQUIRES(clockLock);
  void SignalRenderLocked() REQUIRES(clockLock);
  // Due at once: noted for the next wait, or signalled to the one under way.
  void DueNowLocked() REQUIRES(clockLock);
  // After a wait that consumed renderEvent: the advise that fired needs no
  // cancelling, unless a cancel came between the wait's start, at
  // epochAtWait, and now.
  void ForgetAdvise(LONG epochAtWait) EXCLUDES(clockLock);

  CriticalLock clockLock;
  SyncEvent renderEvent;  // auto-reset: the held sample is due
  // Not owned: the filter's counted reference keeps it alive (see SetClock).
  IReferenceClock* clock GUARDED_BY(clockLock);
  LONG clockNumber GUARDED_BY(clockLock);  // SetClock calls so far
  REFERENCE_TIME streamStart GUARDED_BY(clockLock);
  // The platform's advise token is pointer-sized; 0 when none is pending. It
  // is always clock's: SetClock moves a pending advise to the new clock.
  DWORD_PTR adviseCookie GUARDED_BY(clockLock);
  // The base and stream time of the pending advise, for SetClock to make it
  // again on a new clock.
  REFERENCE_TIME adviseBase GUARDED_BY(clockLock);
  REFERENCE_TIME adviseStart GUARDED_BY(clockLock);
  // Signals armed on renderEvent (advises made, direct sets) and not yet
  // consumed by a wait: a cancel resets the event only when one may be
  // pending, which saves a kernel call per sample.
  LONG pendingSignals GUARDED_BY(clockLock);
  // Counts cancels, so a wait can tell that its advise was replaced meanwhile.
  LONG adviseEpoch GUARDED_BY(clockLock);
  // Due at once, noted while no wait was under way: the next wait consumes
  // it without touching renderEvent.
  bool dueNow GUARDED_BY(clockLock);
  // A thread may be blocked in WaitUntilDue: a due-at-once must set
  // renderEvent. Cleared only by a wait that found its sample due.
  bool waiting GUARDED_BY(clockLock);
};

}  // namespace tacemo
