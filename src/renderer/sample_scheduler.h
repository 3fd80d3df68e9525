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
// Threads: the graph thread (SetClock, Schedule from Run, Cancel from Pause,
// Stop and destruction); the streaming thread (Schedule on admission,
// WaitUntilDue, Cancel after rendering); the flushing thread (Cancel); the
// completion timer's thread (Clock). The clock's own thread only sets the
// render event.
//
// One lock, clockLock, guards everything here. It is the renderer's innermost
// lock: callers may hold filterLock, rendererLock or creationLock, and nothing
// is taken under it but the reference clock's own (AdviseTime, Unadvise).
class SampleScheduler {
 public:
  SampleScheduler();
  // Cancels an advise still pending: the clock must not signal a freed event.
  ~SampleScheduler();
  SampleScheduler(const SampleScheduler&) = delete;
  SampleScheduler& operator=(const SampleScheduler&) = delete;

  // The clock later advises go to; one already made stays with the clock that
  // took it, so a replaced clock still gets its Unadvise.
  void SetClock(IReferenceClock* newClock) EXCLUDES(clockLock);  // keeps its own reference
  // For threads that hold no filterLock (the completion timer's).
  Microsoft::WRL::ComPtr<IReferenceClock> Clock() EXCLUDES(clockLock);

  // Replaces whatever was scheduled. At: due when the clock reaches
  // base + start; the clock's failure leaves nothing scheduled. Now: due at once.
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
  // waits: the thread that sets release may hold any of the renderer's.
  HRESULT WaitUntilDue(HANDLE release) EXCLUDES(clockLock);

  bool AdvisePending() EXCLUDES(clockLock);

 private:
  // Cancels the advise and consumes any signal not yet waited for; true if an
  // advise was pending. Unlike Cancel it leaves the epoch, so a wait already
  // under way still owns what is armed next.
  bool DisarmLocked() REQUIRES(clockLock);
  void CancelAdviseLocked() REQUIRES(clockLock);
  void SignalRenderLocked() REQUIRES(clockLock);
  // After a wait that consumed renderEvent: the advise that fired needs no
  // cancelling, unless a cancel came between the wait's start, at
  // epochAtWait, and now.
  void ForgetAdvise(LONG epochAtWait) EXCLUDES(clockLock);

  CriticalLock clockLock;
  SyncEvent renderEvent;  // auto-reset: the held sample is due
  Microsoft::WRL::ComPtr<IReferenceClock> clock GUARDED_BY(clockLock);
  // The platform's advise token is pointer-sized; 0 when none is pending.
  DWORD_PTR adviseCookie GUARDED_BY(clockLock);
  // The clock that issued adviseCookie, kept until the advise is cancelled:
  // SetClock may replace the clock meanwhile.
  Microsoft::WRL::ComPtr<IReferenceClock> adviseClock GUARDED_BY(clockLock);
  // Signals armed on renderEvent (advises made, direct sets) and not yet
  // consumed by a wait: a cancel resets the event only when one may be
  // pending, which saves a kernel call per sample.
  LONG pendingSignals GUARDED_BY(clockLock);
  // Counts cancels, so a wait can tell that its advise was replaced meanwhile.
  LONG adviseEpoch GUARDED_BY(clockLock);
};

}  // namespace tacemo
