#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <strmif.h>

#include <atomic>
#include <memory>
#include <wrl/client.h>

#include "filter/filter_core.h"
#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "platform/sync_event.h"
#include "renderer/sample_scheduler.h"

namespace tacemo {

class RendererPin;
class RendererSeekForwarder;
struct ClockedRendererTestAccess;

// Base of a renderer with one input pin that presents every sample at its
// stream time on the graph's reference clock. The derived filter says which
// types it accepts and what rendering a sample means (AcceptsMediaType,
// ConsumeSample). Owns its pin and its seek forwarder, created on first demand.
//
// States: Stopped, the pin refuses samples and none is held; Paused, one
// sample is admitted and held, unscheduled, and the first one completes the
// pause; Running, the held sample is scheduled on the clock at stream start
// plus its start time. A sample is admitted (heldSample), scheduled when
// running, waited for on the streaming thread, rendered through ConsumeSample
// and released; a stop or a flush releases the waiting thread and abandons it.
// End of stream is posted as EC_COMPLETE once the last sample's stop time has
// passed, at once or from the completion timer.
//
// Threads: the graph manager (state changes, connection, seeking, GetState);
// the upstream streaming thread (Receive and EndOfStream through the pin),
// which is held in the receive path until its sample is due; the flushing
// thread (BeginFlush, EndFlush); the completion wait's pool thread; and the
// clock's thread, which only signals the scheduler's event.
//
// Lock order: filterLock (FilterCore's lock, which its pin shares), then
// rendererLock, then creationLock; the scheduler's lock is innermost but for
// the forwarder's position lock, and FilterCore's eventLock, held only to
// count a post. GetState takes no lock. No lock of ours is held when we call
// out: PostStreamComplete asks upstream for the stop position after leaving
// them, the forwarder converts outside its own, events are posted after
// leaving every lock (FilterCore), and the timer's thread leaves the
// module's list of live renderers before it calls into the renderer.
class ClockedRenderer : public FilterCore {
 public:
  ClockedRenderer(REFCLSID rendererClassId, IUnknown* outer, HRESULT* result);
  ~ClockedRenderer() override;

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  LONG PinCount() override;
  PinCore* PinAt(LONG index) override EXCLUDES(creationLock);

  // IMediaFilter and IBaseFilter
  STDMETHODIMP Stop() override EXCLUDES(lock);
  STDMETHODIMP Pause() override EXCLUDES(lock);
  // Take lock, post their events after leaving it and return once no event
  // is on its way to the graph. Run pauses a stopped filter through
  // IBaseFilter (FilterCore::RunLocked), the one re-entry of lock by design.
  STDMETHODIMP Run(REFERENCE_TIME start) override EXCLUDES(lock, rendererLock, creationLock);
  // Keeps its own reference, the filter's only one; the replaced clock is
  // released after leaving lock.
  STDMETHODIMP SetSyncSource(IReferenceClock* newClock) override EXCLUDES(lock);
  // Read through the scheduler's copy of the clock (ReadClock): any thread,
  // any of our locks held.
  HRESULT GetStreamTime(REFERENCE_TIME* time) override;
  // Waits for the transition to complete while the caller's messages flow.
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* out) override EXCLUDES(lock);
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;

  // Asked with or without lock: reads no guarded state.
  virtual HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) = 0;
  // Whether a sample is held, admitted and not yet rendered or dropped.
  BOOL HasPendingSample() EXCLUDES(rendererLock);

 protected:
  // The hooks and steps below run inside the renderer: the derived filter
  // overrides the virtual ones, and the renderer's pin calls the rest.

  // The state machine ---------------------------------------------------------

  // Hands out the forwarder's IMediaSeeking or IMediaPosition, creating it.
  HRESULT GetPositionInterface(REFIID iid, void** out) EXCLUDES(creationLock);
  HRESULT SettleStateChange(FILTER_STATE previous) REQUIRES(lock) EXCLUDES(rendererLock);
  // The pin's hooks, called by it under lock.
  virtual HRESULT OnActivate() REQUIRES(lock);
  HRESULT OnDeactivate() REQUIRES(lock) EXCLUDES(rendererLock, creationLock);
  HRESULT OnDisconnect() REQUIRES(lock) EXCLUDES(rendererLock);
  virtual HRESULT OnMediaTypeSet(const AM_MEDIA_TYPE* type) REQUIRES(lock);
  HRESULT OnConnected(IPin* peer) REQUIRES(lock) EXCLUDES(rendererLock);
  HRESULT BeginStreaming() REQUIRES(lock) EXCLUDES(rendererLock);
  HRESULT EndStreaming() EXCLUDES(rendererLock);
  virtual HRESULT OnStreamingStarted() REQUIRES(rendererLock);
  virtual HRESULT OnStreamingStopped() REQUIRES(rendererLock);
  bool IsPinConnected() const;
  // The pin once created. It lives as long as the renderer, so a read without
  // creationLock sees either none or the pin.
  RendererPin* ExistingPin() const NO_THREAD_SAFETY_ANALYSIS { return inputPin.get(); }
  // What the pin's receive checks took of the sample being received; read on
  // the streaming thread, which alone writes them.
  const AM_SAMPLE2_PROPERTIES& ReceivedProperties() const NO_THREAD_SAFETY_ANALYSIS;

  // The receive path -----------------------------------------------------------

  // The first half of a receive: the pin's checks and taking the sample. On
  // success the streaming thread is marked in the receive path (inReceive)
  // for ReceiveSample to carry on.
  virtual HRESULT AdmitSample(IMediaSample* sample) EXCLUDES(lock, rendererLock);
  // The whole receive path, on the streaming thread; returns when the sample
  // has been rendered or abandoned.
  virtual HRESULT ReceiveSample(IMediaSample* sample) EXCLUDES(lock, rendererLock, creationLock);
  // Holds no lock while it waits.
  HRESULT WaitUntilDue() EXCLUDES(lock, rendererLock);
  virtual void OnFirstSampleWhilePaused(IMediaSample* sample) REQUIRES(lock, rendererLock);
  virtual void PrepareForPresentation();
  virtual void OnWaitBegin();
  virtual void OnWaitFinish();
  HRESULT RenderSample(IMediaSample* sample) REQUIRES(rendererLock);
  virtual void BeforeRender(IMediaSample* sample) REQUIRES(rendererLock);
  virtual void AfterRender(IMediaSample* sample) REQUIRES(rendererLock);
  virtual HRESULT ConsumeSample(IMediaSample* sample) REQUIRES(rendererLock) = 0;
  // Take rendererLock; a caller that holds it calls DropPendingSampleLocked.
  HRESULT DropPendingSample() EXCLUDES(rendererLock);
  HRESULT DropPendingSampleLocked() REQUIRES(rendererLock);
  HRESULT AllowSourceWait(BOOL canWait);
  // Waits until the streaming thread has left the receive path, on the event
  // its leaving sets, while messages sent to the caller are delivered: called
  // with lock held, which that thread never waits for while marked.
  void AwaitReceiveExit() REQUIRES(lock);

  // Scheduling -----------------------------------------------------------------

  // sample is never null: the held one, or one the pin's checks admitted.
  BOOL ScheduleWithClock(IMediaSample* sample) REQUIRES(lock, rendererLock);
  HRESULT ResolveSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop)
      REQUIRES(lock);
  HRESULT DecideImmediateRender(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop)
      REQUIRES(lock);
  // Any thread, any of our locks held: the scheduler's lock is innermost.
  virtual HRESULT CancelClockAdvise();

  // End of stream and timers ---------------------------------------------------

  HRESULT OnInputEndOfStream() REQUIRES(lock, rendererLock);
  // On the streaming, graph or timer thread; the timer's holds no lock.
  HRESULT DeliverEndOfStream() REQUIRES(rendererLock);
  HRESULT ClearEndOfStream() EXCLUDES(rendererLock);
  // Marks EC_COMPLETE due while streaming (and end of stream delivered);
  // PostStreamComplete posts it once the caller has left the locks.
  HRESULT QueueStreamComplete() REQUIRES(rendererLock);
  // Posts a queued EC_COMPLETE unless a stop, a pause or a flush cleared it
  // meanwhile; S_OK when none is queued. Asks upstream for the stop position
  // first, so the caller holds no lock of this renderer's.
  HRESULT PostStreamComplete() EXCLUDES(lock, rendererLock, creationLock);
  // Hook: EC_COMPLETE is being posted, on the posting thread (streaming, graph
  // or timer).
  virtual void OnCompletePosted() REQUIRES(rendererLock);
  // Disarms a pending completion timer. Waits at most for the platform to
  // set the event (no code of ours runs on the multimedia timer's thread), so
  // any thread, any locks held.
  void CancelCompletionTimer();
  // On the completion wait's pool thread, the multimedia timer's event or the
  // fallback's time-out come.
  void OnCompletionTimer() EXCLUDES(rendererLock);

  // Flushing -------------------------------------------------------------------

  virtual HRESULT OnBeginFlush() REQUIRES(lock, rendererLock);
  virtual HRESULT OnEndFlush() REQUIRES(lock, rendererLock);
  // The upstream's streaming thread, between samples, in no lock of ours:
  // the samples that follow start a new segment.
  virtual void OnNewSegment() EXCLUDES(lock, rendererLock);

  // After the event, on its thread, out of every lock of ours: the place to
  // call out. A connection made; an end of stream taken; a flush begun, its
  // streaming thread released.
  virtual void AfterConnection() EXCLUDES(lock, rendererLock);
  virtual void AfterEndOfStream() EXCLUDES(lock, rendererLock);
  virtual void AfterBeginFlush() EXCLUDES(lock, rendererLock);

  // The reference clock held for the caller's calls, or null, with the
  // number of the clock set (tells one clock's readings from the next one's)
  // and the run's stream start; on any thread. A hold may turn out to be
  // the clock's last reference: a caller under our locks reads through
  // Scheduler()->ReadClock instead.
  Microsoft::WRL::ComPtr<IReferenceClock> HoldClock(LONG* clockNumber = nullptr,
                                                    REFERENCE_TIME* streamStart = nullptr) {
    return scheduler.HoldClock(clockNumber, streamStart);
  }
  // The scheduler, for the derived filter's own ways to its clock.
  SampleScheduler* Scheduler() { return &scheduler; }
  // The stream start of the current run, for hooks called under rendererLock.
  REFERENCE_TIME RunningStreamStart() const REQUIRES(rendererLock) { return runningStreamStart; }

  // Named by the hooks' lock annotations, so derived overrides can name them.
  CriticalLock rendererLock ACQUIRED_AFTER(lock);
  // Taken under rendererLock by the receive path's Forwarder().
  CriticalLock creationLock ACQUIRED_AFTER(lock, rendererLock);

 private:
  // The storage of FilterCore's lock, which the pin shares; always taken as
  // lock, the name the analysis ties to the fields it guards.
  CriticalLock filterLock;

  friend class RendererPin;  // the renderer's own pin works under its locks
  friend struct ClockedRendererTestAccess;

  // The state changes' parts under the locks; the events they or the threads
  // they stop decided are delivered after (AwaitPostsDone).
  void TakeStop() EXCLUDES(lock);
  HRESULT TakePause() EXCLUDES(lock);
  // *unconnectedComplete: EC_COMPLETE begun for Run to finish, or null.
  HRESULT StartRunning(REFERENCE_TIME start, IMediaEventSink** unconnectedComplete) EXCLUDES(lock);
  PinCore* PinAtLocked(LONG index) REQUIRES(creationLock);
  void ReleaseStreamingThread() REQUIRES(lock) EXCLUDES(rendererLock);
  RendererSeekForwarder* Forwarder() EXCLUDES(creationLock);
  HRESULT ArmCompletionTimer(LONG delayMs) REQUIRES(rendererLock);
  // Makes completionEvent and completionWait, on the first arming.
  HRESULT CreateCompletionWait() REQUIRES(rendererLock);
  // Takes the fallback timer out; false if none was armed.
  bool DropFallbackTimer();
  static void CALLBACK CompletionWaitProc(PTP_CALLBACK_INSTANCE instance, void* user, PTP_WAIT wait,
                                          TP_WAIT_RESULT result);
  // The completion wait's way to a renderer: only while it is still alive.
  static void DispatchTimer(const void* user);

  // The state machine.
  std::unique_ptr<RendererPin> inputPin GUARDED_BY(creationLock);
  std::unique_ptr<RendererSeekForwarder> positionForwarder GUARDED_BY(creationLock);
  SyncEvent sourceReleaseEvent;  // manual: the streaming thread may not wait
  SyncEvent stateCompleteEvent;  // manual: the latest transition is complete
  BOOL streaming GUARDED_BY(rendererLock);

  // The receive path.
  Microsoft::WRL::ComPtr<IMediaSample> heldSample GUARDED_BY(rendererLock);
  // Set while the streaming thread is in the receive path: from admission it
  // stays set until the wait is over, and it is cleared before the thread
  // waits for filterLock. Stop and BeginFlush wait for it holding filterLock,
  // so it is set only under filterLock. Written only by the receive path's
  // ReceiveMark (clocked_renderer.cpp), with the event.
  std::atomic<bool> inReceive;
  SyncEvent receiveExitEvent;  // manual: set while inReceive is clear

  // Scheduling: the advise, the render event and the clock for threads
  // without filterLock, under the scheduler's own lock.
  SampleScheduler scheduler;

  // End of stream and timers.
  BOOL endOfStreamReceived GUARDED_BY(rendererLock);
  BOOL endOfStreamDelivered GUARDED_BY(rendererLock);
  // EC_COMPLETE decided under the lock and not yet posted (PostStreamComplete).
  BOOL completionDue GUARDED_BY(rendererLock);
  // streamStart as BeginStreaming found it, for the timer's thread.
  REFERENCE_TIME runningStreamStart GUARDED_BY(rendererLock);
  // The last admitted sample's stop time: end of stream completes then.
  REFERENCE_TIME signalTime GUARDED_BY(rendererLock);
  // The armed multimedia timer's id; cleared by CancelCompletionTimer without
  // rendererLock, so changed only by interlocked exchange.
  volatile LONG completionTimer;
  // Fallback when no multimedia timer can be armed (the platform allows only a
  // few per process): the completion wait's own time-out. Holds
  // completionEvent while armed; whoever exchanges it out has disarmed it.
  HANDLE volatile fallbackTimer;
  // The completion timer's callback is a thread-pool wait on completionEvent,
  // which the multimedia timer sets (TIME_CALLBACK_EVENT_SET): no code of
  // ours runs on the timer's thread, and the pool keeps the module loaded for
  // as long as a callback of the wait may run. Made on the first arming and
  // closed by the destructor.
  HANDLE completionEvent GUARDED_BY(rendererLock);  // auto-reset
  PTP_WAIT completionWait GUARDED_BY(rendererLock);
  // Timer callbacks reach only renderers that are still alive (see
  // clocked_renderer.cpp).
  ClockedRenderer* prevLive;
  ClockedRenderer* nextLive;
  // Timer callbacks running on this renderer, and the last one's thread:
  // under the module's list lock with the links above.
  LONG timerHolds;
  DWORD timerHoldThread;
  SyncEvent timerHoldDropped;  // auto: a callback let go of its hold
};

}  // namespace tacemo
