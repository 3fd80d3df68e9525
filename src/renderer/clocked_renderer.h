#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <strmif.h>

#include <memory>
#include <wrl/client.h>

#include "filter/filter_core.h"
#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "platform/sync_event.h"

namespace tacemo {

class RendererPin;
class RendererSeekForwarder;

// Base of a renderer with one input pin that presents every sample at its
// stream time on the graph's reference clock. The derived filter says which
// types it accepts and what rendering a sample means (AcceptsMediaType,
// ConsumeSample). Owns its pin and its seek forwarder, created on first demand.
//
// Threads: the graph manager (state changes, connection, seeking, GetState);
// the upstream streaming thread (Receive and EndOfStream through the pin),
// which is held in the receive path until its sample is due; the flushing
// thread (BeginFlush, EndFlush); the completion timer's thread; and the
// clock's thread, which only signals renderEvent.
//
// Lock order: filterLock, then rendererLock or creationLock; clockLock is
// innermost but for the forwarder's position lock. GetState takes no lock.
class ClockedRenderer : public FilterCore {
 public:
  ClockedRenderer(REFCLSID rendererClassId, const wchar_t* objectName, IUnknown* outer,
                  HRESULT* result);
  ~ClockedRenderer() override;

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  LONG PinCount() override;
  PinCore* PinAt(LONG index) override;

  // IMediaFilter and IBaseFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* newClock) override;  // keeps its own reference
  // Waits for an event being posted from the timer's thread: once it returns,
  // nothing is under way in the graph it left.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) override;
  // Waits for the transition to complete while the caller's messages flow.
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;

  // Hands out the forwarder's IMediaSeeking or IMediaPosition, creating it.
  virtual HRESULT GetPositionInterface(REFIID iid, void** out);
  virtual HRESULT AllowSourceWait(BOOL canWait);
  virtual HRESULT WaitUntilDue();
  virtual HRESULT SettleStateChange(FILTER_STATE previous);
  virtual void OnFirstSampleWhilePaused(IMediaSample* sample);
  virtual void BeforeRender(IMediaSample* sample);
  virtual void AfterRender(IMediaSample* sample);
  virtual HRESULT OnStreamingStarted();
  virtual HRESULT OnStreamingStopped();
  virtual void OnWaitBegin();
  virtual void OnWaitFinish();
  virtual void PrepareForPresentation();
  virtual BOOL ScheduleWithClock(IMediaSample* sample) REQUIRES(rendererLock);
  virtual HRESULT ResolveSampleTimes(IMediaSample* sample, REFERENCE_TIME* start,
                                     REFERENCE_TIME* stop);
  virtual HRESULT DecideImmediateRender(IMediaSample* sample, REFERENCE_TIME start,
                                        REFERENCE_TIME stop);
  virtual HRESULT DeliverEndOfStream() REQUIRES(rendererLock);
  virtual HRESULT ClearEndOfStream() EXCLUDES(rendererLock);
  virtual HRESULT OnInputEndOfStream() REQUIRES(rendererLock);
  virtual HRESULT CancelClockAdvise();
  virtual HRESULT DropPendingSample();
  virtual HRESULT OnActivate();
  virtual HRESULT OnDeactivate();
  virtual HRESULT BeginStreaming();
  virtual HRESULT EndStreaming();
  virtual HRESULT OnBeginFlush() REQUIRES(rendererLock);
  virtual HRESULT OnEndFlush() REQUIRES(rendererLock);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnMediaTypeSet(const AM_MEDIA_TYPE* type);
  virtual HRESULT OnConnected(IPin* peer);
  // The first half of a receive: the pin's checks and taking the sample.
  virtual HRESULT AdmitSample(IMediaSample* sample);
  // The whole receive path, on the streaming thread; returns when the sample
  // has been rendered or abandoned.
  virtual HRESULT ReceiveSample(IMediaSample* sample);
  virtual BOOL HasPendingSample();
  // The held sample with a new reference, or null.
  virtual IMediaSample* PendingSample();
  virtual HRESULT RenderSample(IMediaSample* sample) REQUIRES(rendererLock);
  virtual HRESULT ConsumeSample(IMediaSample* sample) = 0;
  virtual HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) = 0;

  // Posts EC_COMPLETE while streaming; S_OK when not streaming.
  HRESULT PostStreamComplete();
  // Hook: EC_COMPLETE is being posted, on the posting thread (streaming, graph
  // or timer).
  virtual void OnCompletePosted() REQUIRES(rendererLock);
  // Kills a pending completion timer; never called with rendererLock held,
  // which the timer's callback takes.
  void CancelCompletionTimer() EXCLUDES(rendererLock);
  // On the timer's thread: timerId is the multimedia timer's id, or 0 for the
  // fallback timer.
  void OnCompletionTimer(UINT timerId) EXCLUDES(rendererLock);
  // Waits, polling, until the streaming thread has left the receive path.
  void AwaitReceiveExit();
  // After a wait that consumed renderEvent: the advise that fired needs no
  // cancelling, unless a cancel (a pause) came between the wait's start,
  // at epochAtWait, and now.
  void ForgetAdvise(LONG epochAtWait);

  bool IsPinConnected() const;
  // The pin once created. It lives as long as the renderer, so a read without
  // creationLock sees either none or the pin.
  RendererPin* ExistingPin() const NO_THREAD_SAFETY_ANALYSIS { return inputPin.get(); }

  CriticalLock filterLock;
  CriticalLock rendererLock ACQUIRED_AFTER(filterLock);
  CriticalLock creationLock ACQUIRED_AFTER(filterLock);
  // Innermost. Guards the advise and the filter's clock pointer for readers
  // that hold no filterLock (the timer's thread); the streaming thread takes
  // it after a wait, while a flushing thread may hold both other locks
  // waiting for it to leave.
  CriticalLock clockLock ACQUIRED_AFTER(rendererLock, creationLock);

  std::unique_ptr<RendererSeekForwarder> positionForwarder GUARDED_BY(creationLock);
  SyncEvent renderEvent;         // auto-reset: the held sample is due
  SyncEvent sourceReleaseEvent;  // manual: the streaming thread may not wait
  SyncEvent stateCompleteEvent;  // manual: the latest transition is complete
  BOOL streaming GUARDED_BY(rendererLock);
  // The platform's advise token is pointer-sized.
  DWORD_PTR adviseCookie GUARDED_BY(clockLock);
  // The clock that issued adviseCookie, kept until the advise is cancelled:
  // SetSyncSource may replace the filter's clock meanwhile.
  Microsoft::WRL::ComPtr<IReferenceClock> adviseClock GUARDED_BY(clockLock);
  // Signals armed on renderEvent (advises made, direct sets) and not yet
  // consumed by a wait: CancelClockAdvise resets the event only when one may
  // be pending, which saves a kernel call per sample.
  LONG pendingSignals GUARDED_BY(clockLock);
  // Counts cancels, so a wait can tell that its advise was replaced meanwhile.
  LONG adviseEpoch GUARDED_BY(clockLock);
  Microsoft::WRL::ComPtr<IMediaSample> heldSample GUARDED_BY(rendererLock);
  BOOL endOfStreamReceived GUARDED_BY(rendererLock);
  BOOL endOfStreamDelivered GUARDED_BY(rendererLock);
  std::unique_ptr<RendererPin> inputPin GUARDED_BY(creationLock);
  // Non-zero while the streaming thread is in the receive path; written by it
  // and polled by Stop and BeginFlush without a lock.
  volatile LONG inReceive;
  REFERENCE_TIME signalTime GUARDED_BY(rendererLock);
  // The armed multimedia timer's id; cleared by CancelCompletionTimer without
  // rendererLock, so changed only by interlocked exchange.
  volatile LONG completionTimer;
  // Fallback when no multimedia timer can be armed (the platform allows only a
  // few per process): a timer-queue timer with the same callback path.
  // Whoever exchanges it out deletes it.
  HANDLE volatile fallbackTimer;

 private:
  static void CALLBACK CompletionTimerProc(UINT timerId, UINT message, DWORD_PTR user,
                                           DWORD_PTR reserved1, DWORD_PTR reserved2);
  static void CALLBACK FallbackTimerProc(void* user, BOOLEAN fired);
  HRESULT ArmCompletionTimer(LONG delayMs) REQUIRES(rendererLock);
  HRESULT ReleaseStreamingThread();
  void SignalRenderNow();
  void SignalRenderLocked() REQUIRES(clockLock);
  void CancelAdviseLocked() REQUIRES(clockLock);
  // Cancels the advise and consumes any signal not yet waited for; true if an
  // advise was pending. Unlike CancelClockAdvise it leaves the epoch, so a
  // wait already under way still owns what is armed next.
  bool DisarmLocked() REQUIRES(clockLock);
  // Takes the fallback timer out and deletes it without waiting; false if
  // none was armed.
  bool DropFallbackTimer();
  // The timers' way to a renderer: only while it is still alive.
  static void DispatchTimer(const void* user, UINT timerId);
  RendererSeekForwarder* Forwarder();

  // Timer callbacks reach only renderers that are still alive (see
  // clocked_renderer.cpp).
  ClockedRenderer* prevLive;
  ClockedRenderer* nextLive;
};

}  // namespace tacemo
