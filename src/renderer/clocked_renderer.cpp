#include "renderer/clocked_renderer.h"

#include <control.h>
#include <evcode.h>
#include <vfwmsgs.h>

#include <climits>
#include <new>
#include <utility>

#include "object/result.h"
#include "object/saturating.h"
#include "platform/message_wait.h"
#include "renderer/renderer_pin.h"
#include "seeking/renderer_seek_forwarder.h"

namespace tacemo {
namespace {

constexpr LONGLONG kUnitsPerMs = 10000;
constexpr LONG kImmediateThresholdMs = 50;
constexpr UINT kTimerResolutionMs = 10;
const wchar_t kPinName[] = L"In";

// The streaming thread's mark that it is in the receive path (inReceive),
// which Stop and BeginFlush wait out on the exit event while they hold
// filterLock; the only writer of both. Enter only under filterLock, so such a
// waiter sees the thread either not yet in or in. Exits: the destructor, on every return;
// Leave before the thread waits for filterLock, which a poller may hold; Keep
// hands a mark set in AdmitSample over to ReceiveSample, which adopts it.
class ReceiveMark {
 public:
  enum Start { kEnter, kAdopt };
  ReceiveMark(std::atomic<bool>* flag, SyncEvent* exited, Start start)
      : flag(flag), exited(exited), inside(false) {
    if (start == kEnter) {
      Enter();
    } else {
      inside = true;
    }
  }
  ~ReceiveMark() { Leave(); }
  ReceiveMark(const ReceiveMark&) = delete;
  ReceiveMark& operator=(const ReceiveMark&) = delete;

  void Enter() {
    exited->Reset();
    flag->store(true);
    inside = true;
  }
  // Sets the event after clearing the flag: a waiter that saw the flag set
  // is woken.
  void Leave() {
    if (inside) {
      flag->store(false);
      exited->Set();
    }
    inside = false;
  }
  void Keep() { inside = false; }

 private:
  std::atomic<bool>* const flag;  // not owned: the renderer's inReceive
  SyncEvent* const exited;        // not owned: the renderer's receiveExitEvent
  bool inside;
};

// Renderers alive in this module. A timer callback may already be running, or
// be about to run, when its renderer is destroyed; it reaches the renderer
// only through this list, under its lock, where it holds the renderer
// (timerHolds) before it leaves; destruction unlinks under the same lock and
// then waits for the holds. Held only for those steps: never while calling
// out, never while holding a renderer's lock.
CriticalLock liveRenderersLock;
ClockedRenderer* liveRenderersHead = nullptr;

}  // namespace

ClockedRenderer::ClockedRenderer(REFCLSID rendererClassId, IUnknown* outer,
                                 HRESULT* /*result: construction cannot fail*/)
    : FilterCore(outer, &filterLock, rendererClassId),
      sourceReleaseEvent(TRUE),
      stateCompleteEvent(TRUE),
      streaming(FALSE),
      inReceive(false),
      receiveExitEvent(TRUE),
      endOfStreamReceived(FALSE),
      endOfStreamDelivered(FALSE),
      completionDue(FALSE),
      runningStreamStart(0),
      signalTime(0),
      completionTimer(0),
      fallbackTimer(nullptr),
      completionEvent(nullptr),
      completionWait(nullptr),
      prevLive(nullptr),
      nextLive(nullptr),
      timerHolds(0),
      timerHoldThread(0),
      timerHoldDropped(FALSE) {
  stateCompleteEvent.Set();
  receiveExitEvent.Set();
  LockHolder live(&liveRenderersLock);
  nextLive = liveRenderersHead;
  if (liveRenderersHead) liveRenderersHead->prevLive = this;
  liveRenderersHead = this;
}

ClockedRenderer::~ClockedRenderer() {
  {
    // None reaches this one later.
    LockHolder live(&liveRenderersLock);
    if (prevLive) prevLive->nextLive = nextLive;
    if (nextLive) nextLive->prevLive = prevLive;
    if (liveRenderersHead == this) liveRenderersHead = nextLive;
  }
  // Waits for a callback that holds this one and is running now, unless
  // the last reference went on that callback's own thread (in the graph's
  // Notify). Rare: a release that races with a firing timer. Unlinked, it
  // gains no holds; each one dropped sets the event under the list's lock.
  for (;;) {
    {
      LockHolder live(&liveRenderersLock);
      if (timerHolds == 0 || (timerHolds == 1 && timerHoldThread == GetCurrentThreadId())) break;
    }
    WaitForSingleObject(timerHoldDropped.Handle(), INFINITE);
  }
  // A renderer released while running was never stopped: its timer and its
  // clock advise must not outlive it.
  ClockedRenderer::CancelCompletionTimer();
  // Not waited for: a callback still to come finds this renderer gone from
  // the list, and the pool keeps the module until it has returned.
  if (completionWait) {
    SetThreadpoolWait(completionWait, nullptr, nullptr);
    CloseThreadpoolWait(completionWait);
  }
  if (completionEvent) CloseHandle(completionEvent);
  ClockedRenderer::EndStreaming();
  ClockedRenderer::CancelClockAdvise();
  ClockedRenderer::DropPendingSample();
  positionForwarder.reset();
  inputPin.reset();
}

HRESULT STDMETHODCALLTYPE ClockedRenderer::InnerQueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IMediaPosition) || IsEqualIID(iid, IID_IMediaSeeking)) {
    return GetPositionInterface(iid, out);
  }
  return FilterCore::InnerQueryInterface(iid, out);
}

LONG ClockedRenderer::PinCount() { return 1; }

PinCore* ClockedRenderer::PinAt(LONG index) {
  LockHolder holder(&creationLock);
  return PinAtLocked(index);
}

PinCore* ClockedRenderer::PinAtLocked(LONG index) {
  if (index != 0) return nullptr;
  if (!inputPin) {
    HRESULT result = S_OK;
    std::unique_ptr<RendererPin> pin(new (std::nothrow) RendererPin(this, &result, kPinName));
    if (!pin || FAILED(result)) return nullptr;
    inputPin = std::move(pin);
  }
  return inputPin.get();
}

HRESULT ClockedRenderer::GetPositionInterface(REFIID iid, void** out) {
  LockHolder holder(&creationLock);
  if (!positionForwarder) {
    HRESULT result = S_OK;
    PinCore* pin = PinAtLocked(0);
    std::unique_ptr<RendererSeekForwarder> forwarder(new (std::nothrow) RendererSeekForwarder(
        OuterUnknown(), &result, pin ? pin->AsPin() : nullptr));
    if (!forwarder || FAILED(result)) {
      if (out) *out = nullptr;
      return forwarder ? E_NOINTERFACE : E_OUTOFMEMORY;
    }
    positionForwarder = std::move(forwarder);
  }
  return positionForwarder->InnerQueryInterface(iid, out);
}

RendererSeekForwarder* ClockedRenderer::Forwarder() {
  LockHolder holder(&creationLock);
  return positionForwarder.get();
}

bool ClockedRenderer::IsPinConnected() const {
  const RendererPin* pin = ExistingPin();
  return pin && pin->IsConnected();
}

STDMETHODIMP ClockedRenderer::FindPin(LPCWSTR id, IPin** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!id) return E_POINTER;
  if (lstrcmpW(id, kPinName) != 0) return VFW_E_NOT_FOUND;
  PinCore* pin = PinAt(0);
  if (!pin) return E_OUTOFMEMORY;
  return HandOutInterface(pin->AsPin(), reinterpret_cast<void**>(out));
}

// The state machine -------------------------------------------------------

STDMETHODIMP ClockedRenderer::GetState(DWORD timeoutMs, FILTER_STATE* out) {
  if (!out) return E_POINTER;
  // No lock: a state query never waits for a thread that holds filterLock.
  const DWORD wait =
      WaitPumpingMessages(stateCompleteEvent.Handle(), timeoutMs, nullptr, 0, nullptr);
  *out = StateWithoutLock();
  return wait == WAIT_TIMEOUT ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

HRESULT ClockedRenderer::SettleStateChange(FILTER_STATE previous) {
  if (!IsPinConnected()) {
    stateCompleteEvent.Set();
    return S_OK;
  }
  BOOL ended;
  {
    LockHolder holder(&rendererLock);
    ended = endOfStreamReceived;
  }
  if (ended || (HasPendingSample() && previous != State_Stopped)) {
    stateCompleteEvent.Set();
    return S_OK;
  }
  stateCompleteEvent.Reset();
  return S_FALSE;
}

void ClockedRenderer::ReleaseStreamingThread() {
  EndStreaming();
  AllowSourceWait(FALSE);
  ClearEndOfStream();
  CancelClockAdvise();
  DropPendingSample();
  stateCompleteEvent.Set();
  AwaitReceiveExit();
}

STDMETHODIMP ClockedRenderer::Stop() {
  TakeStop();
  // An event decided before the stop may still be on its way to the graph:
  // the stop returns after it, as no event comes once stopped.
  AwaitPostsDone();
  return S_OK;
}

void ClockedRenderer::TakeStop() {
  LockHolder holder(lock);
  if (state == State_Stopped) return;
  if (!IsPinConnected()) {
    state = State_Stopped;
    // A caller may have handed the unconnected pin a sample while paused; its
    // thread must not wait for ever.
    ReleaseStreamingThread();
    return;
  }
  // Deactivates the pin, which drops the held sample. Stopped even when it
  // fails, and a stop is never refused: the failure is not reported.
  FilterCore::StopLocked();
  RendererPin* pin = ExistingPin();
  pin->AssumeLockHeld();  // the pin's lock is ours
  // An upstream thread blocked in GetBuffer returns. A failed decommit leaves
  // that thread to the allocator's owner; the stop goes on regardless.
  if (pin->allocator) pin->allocator->Decommit();
  ReleaseStreamingThread();
}

STDMETHODIMP ClockedRenderer::Pause() {
  const HRESULT paused = TakePause();
  // As for Stop: an EC_COMPLETE decided while running arrives before the
  // pause returns.
  AwaitPostsDone();
  return paused;
}

HRESULT ClockedRenderer::TakePause() {
  LockHolder holder(lock);
  const FILTER_STATE previous = state;
  if (previous == State_Paused) return SettleStateChange(State_Paused);
  if (!IsPinConnected()) {
    state = State_Paused;
    return SettleStateChange(State_Paused);
  }
  RETURN_IF_FAILED(FilterCore::PauseLocked());
  EndStreaming();
  AllowSourceWait(TRUE);
  CancelClockAdvise();
  CancelCompletionTimer();
  RendererPin* pin = ExistingPin();
  pin->AssumeLockHeld();  // the pin's lock is ours
  // Not reported: a refused commit shows upstream as GetBuffer's failure.
  if (pin->allocator) pin->allocator->Commit();
  if (previous == State_Stopped) DropPendingSample();
  return SettleStateChange(previous);
}

STDMETHODIMP ClockedRenderer::Run(REFERENCE_TIME start) {
  IMediaEventSink* unconnectedComplete = nullptr;
  const HRESULT started = StartRunning(start, &unconnectedComplete);
  // Not reported: outside a graph there is nobody to tell.
  FinishGraphPost(unconnectedComplete, EC_COMPLETE, S_OK, 0);
  // End of stream received while paused completes now, out of the locks.
  const HRESULT posted = PostStreamComplete();
  return started == S_OK ? posted : started;
}

HRESULT ClockedRenderer::StartRunning(REFERENCE_TIME start, IMediaEventSink** unconnectedComplete) {
  LockHolder holder(lock);
  const FILTER_STATE previous = state;
  if (previous == State_Running) return S_OK;
  if (!IsPinConnected()) {
    // Nothing will come: EC_COMPLETE at once, posted by Run.
    *unconnectedComplete = BeginGraphPost();
    state = State_Running;
    return S_OK;
  }
  stateCompleteEvent.Set();
  scheduler.SetStreamStart(start);
  RETURN_IF_FAILED(FilterCore::RunLocked(start));  // from Stopped, through this Pause
  AllowSourceWait(TRUE);
  RendererPin* pin = ExistingPin();
  pin->AssumeLockHeld();  // the pin's lock is ours
  // Not reported: a refused commit shows upstream as GetBuffer's failure.
  if (pin->allocator) pin->allocator->Commit();
  if (previous == State_Stopped) DropPendingSample();
  return BeginStreaming();
}

STDMETHODIMP ClockedRenderer::SetSyncSource(IReferenceClock* newClock) {
  // Released after the holder, out of every lock of ours: a clock may hang
  // in its last Release (Wine's system clock does), and then only this
  // caller waits, not a Stop or a state query that needs filterLock.
  Microsoft::WRL::ComPtr<IReferenceClock> replaced;
  LockHolder holder(lock);
  // The scheduler's copy first, while the filter still holds the old clock
  // and the caller the new one: a thread that holds the old clock from the
  // copy keeps it alive, and none can take a hold of it after this.
  scheduler.SetClock(newClock);
  return FilterCore::SetSyncSourceLocked(newClock, &replaced);
}

HRESULT ClockedRenderer::GetStreamTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  REFERENCE_TIME start = 0;
  RETURN_IF_FAILED(scheduler.ReadClock(time, &start));
  *time -= start;
  return S_OK;
}

HRESULT ClockedRenderer::BeginStreaming() {
  LockHolder holder(&rendererLock);
  if (streaming) return S_OK;
  streaming = TRUE;
  runningStreamStart = streamStart;
  timeBeginPeriod(1);
  OnStreamingStarted();  // a derived filter's failure does not hold the stream back
  // End of stream received while paused is delivered now.
  if (!heldSample) return DeliverEndOfStream();
  if (!ScheduleWithClock(heldSample.Get())) scheduler.SignalNow();
  return S_OK;
}

HRESULT ClockedRenderer::EndStreaming() {
  LockHolder holder(&rendererLock);
  endOfStreamDelivered = FALSE;
  completionDue = FALSE;
  if (streaming) {
    streaming = FALSE;
    OnStreamingStopped();  // nor does it keep the stream going
    timeEndPeriod(1);
  }
  return S_OK;
}

HRESULT ClockedRenderer::OnStreamingStarted() { return S_OK; }
HRESULT ClockedRenderer::OnStreamingStopped() { return S_OK; }
HRESULT ClockedRenderer::OnActivate() { return S_OK; }
HRESULT ClockedRenderer::OnMediaTypeSet(const AM_MEDIA_TYPE* /*type*/) { return S_OK; }
void ClockedRenderer::OnFirstSampleWhilePaused(IMediaSample* /*sample*/) {}
void ClockedRenderer::BeforeRender(IMediaSample* /*sample*/) {}
void ClockedRenderer::AfterRender(IMediaSample* /*sample*/) {}
void ClockedRenderer::OnWaitBegin() {}
void ClockedRenderer::OnWaitFinish() {}
void ClockedRenderer::PrepareForPresentation() {}
void ClockedRenderer::OnCompletePosted() {}
void ClockedRenderer::AfterConnection() {}
void ClockedRenderer::AfterEndOfStream() {}
void ClockedRenderer::AfterBeginFlush() {}

void ClockedRenderer::OnNewSegment() {}

HRESULT ClockedRenderer::OnDeactivate() {
  if (RendererSeekForwarder* forwarder = Forwarder()) forwarder->ForgetSampleTimes();
  return DropPendingSample();
}

HRESULT ClockedRenderer::OnConnected(IPin* /*peer*/) {
  if (state == State_Running) RETURN_IF_FAILED(BeginStreaming());
  return S_OK;
}

HRESULT ClockedRenderer::OnDisconnect() {
  if (!IsPinConnected()) return S_FALSE;
  if (state != State_Stopped && !ExistingPin()->reconnectWhileActive) return VFW_E_NOT_STOPPED;
  ClearEndOfStream();
  DropPendingSample();
  if (state == State_Running) EndStreaming();
  return S_OK;
}

// The receive path ---------------------------------------------------------

HRESULT ClockedRenderer::AdmitSample(IMediaSample* sample) {
  LockHolder filter(lock);
  ReceiveMark mark(&inReceive, &receiveExitEvent, ReceiveMark::kEnter);
  RendererPin* pin = ExistingPin();  // the call came through it
  pin->AssumeLockHeld();             // the pin's lock is ours
  bool typeRefused = false;
  if (pin->CheckSample(sample, &typeRefused) != S_OK) {
    pin->typeRefused = typeRefused;  // reported by the pin once out of the locks
    return E_FAIL;
  }
  if (pin->sampleProps.pMediaType) {
    RETURN_IF_FAILED(pin->SetConnectionType(pin->sampleProps.pMediaType));
  }
  LockHolder renderer(&rendererLock);
  if (heldSample || endOfStreamReceived) {
    stateCompleteEvent.Set();  // a pending pause must not hang
    return E_UNEXPECTED;
  }
  // Ignored: a sample without times leaves the position as it was.
  if (RendererSeekForwarder* forwarder = Forwarder()) forwarder->NoteSampleTimes(sample);
  if (streaming && !ScheduleWithClock(sample)) return VFW_E_SAMPLE_REJECTED;
  signalTime = pin->sampleProps.tStop;
  heldSample = sample;
  mark.Keep();  // ReceiveSample adopts it: set until the wait is over
  return S_OK;
}

HRESULT ClockedRenderer::ReceiveSample(IMediaSample* sample) {
  const HRESULT admitted = AdmitSample(sample);
  if (FAILED(admitted)) return admitted == VFW_E_SAMPLE_REJECTED ? S_OK : admitted;
  ReceiveMark mark(&inReceive, &receiveExitEvent, ReceiveMark::kAdopt);

  // Without lock, which a stop may hold while it waits for this thread: a
  // pause or run after admission settles its own state change, finding the
  // sample held, and the paused path looks again under lock.
  if (StateWithoutLock() == State_Paused) {
    PrepareForPresentation();
    mark.Leave();  // before waiting for filterLock, which Stop may hold
    {
      LockHolder filter(lock);
      if (state == State_Stopped) return S_OK;
      mark.Enter();
      LockHolder renderer(&rendererLock);
      OnFirstSampleWhilePaused(sample);
    }
    stateCompleteEvent.Set();
  }

  if (FAILED(WaitUntilDue())) return S_OK;  // released by stop or flush: abandoned
  PrepareForPresentation();
  mark.Leave();
  {
    LockHolder filter(lock);
    if (state == State_Stopped) return S_OK;
    LockHolder renderer(&rendererLock);
    // The derived filter's failure to render is its own to report: the
    // sample was due and is released either way.
    RenderSample(heldSample.Get());
    DropPendingSampleLocked();
    DeliverEndOfStream();  // end of stream that came while this sample was held
    CancelClockAdvise();
  }
  // Its failure is the graph's: the sample itself was received.
  PostStreamComplete();
  return S_OK;
}

HRESULT ClockedRenderer::RenderSample(IMediaSample* sample) {
  if (!sample) return S_FALSE;
  if (!streaming) return S_FALSE;  // paused or stopped after it fell due
  BeforeRender(sample);
  // Not examined: the sample is due and is released whatever rendering it
  // meant; a derived filter reports its own failures.
  ConsumeSample(sample);
  AfterRender(sample);
  return S_OK;
}

HRESULT ClockedRenderer::WaitUntilDue() {
  OnWaitBegin();
  const HRESULT due = scheduler.WaitUntilDue(sourceReleaseEvent.Handle());
  OnWaitFinish();
  return due;
}

HRESULT ClockedRenderer::DropPendingSample() {
  LockHolder holder(&rendererLock);
  return DropPendingSampleLocked();
}

HRESULT ClockedRenderer::DropPendingSampleLocked() {
  // Under our locks, yet never the sample's last reference: a sample is held
  // only while its Receive runs (every drop comes then), and the upstream
  // filter keeps its own reference for the whole call.
  heldSample.Reset();
  return S_OK;
}

BOOL ClockedRenderer::HasPendingSample() {
  LockHolder holder(&rendererLock);
  return heldSample != nullptr;
}

HRESULT ClockedRenderer::AllowSourceWait(BOOL canWait) {
  if (canWait == TRUE) {
    sourceReleaseEvent.Reset();
  } else {
    sourceReleaseEvent.Set();
  }
  return S_OK;
}

const AM_SAMPLE2_PROPERTIES& ClockedRenderer::ReceivedProperties() const {
  return ExistingPin()->sampleProps;
}

void ClockedRenderer::AwaitReceiveExit() {
  const HANDLE exited = receiveExitEvent.Handle();
  while (inReceive.load()) {
    // Lets messages sent to this thread by others be delivered meanwhile.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    MsgWaitForMultipleObjectsEx(1, &exited, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
  }
  if (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) {
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
  }
}

// Scheduling ----------------------------------------------------------------

BOOL ClockedRenderer::ScheduleWithClock(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timing = ResolveSampleTimes(sample, &start, &stop);
  if (FAILED(timing)) return FALSE;
  if (timing == S_OK) {
    scheduler.ScheduleNow();
    return TRUE;
  }
  return SUCCEEDED(scheduler.ScheduleAt(streamStart, start)) ? TRUE : FALSE;
}

HRESULT ClockedRenderer::ResolveSampleTimes(IMediaSample* sample, REFERENCE_TIME* start,
                                            REFERENCE_TIME* stop) {
  if (FAILED(sample->GetTime(start, stop))) return S_OK;  // no time stamps: at once
  if (*stop < *start) return VFW_E_START_TIME_AFTER_END;
  if (!clock) return S_OK;
  return DecideImmediateRender(sample, *start, *stop);
}

HRESULT ClockedRenderer::DecideImmediateRender(IMediaSample* /*sample*/, REFERENCE_TIME /*start*/,
                                               REFERENCE_TIME /*stop*/) {
  return S_FALSE;
}

HRESULT ClockedRenderer::CancelClockAdvise() { return scheduler.Cancel(); }

// End of stream and timers -------------------------------------------------

HRESULT ClockedRenderer::OnInputEndOfStream() {
  if (state == State_Stopped) return S_OK;
  endOfStreamReceived = TRUE;
  if (heldSample) return S_OK;  // delivered once that sample is rendered
  stateCompleteEvent.Set();     // no data will come to complete a pause
  if (streaming) DeliverEndOfStream();
  return S_OK;
}

HRESULT ClockedRenderer::DeliverEndOfStream() {
  if (!endOfStreamReceived || endOfStreamDelivered || completionTimer != 0 || fallbackTimer) {
    return S_OK;
  }
  // The timer's thread holds no filterLock: the scheduler reads the clock,
  // without a hold that would be released under rendererLock.
  REFERENCE_TIME now = 0;
  if (FAILED(scheduler.ReadClock(&now))) return QueueStreamComplete();
  const LONGLONG delayMs =
      SaturatingSub(SaturatingAdd(runningStreamStart, signalTime), now) / kUnitsPerMs;
  if (delayMs < kImmediateThresholdMs) return QueueStreamComplete();
  // A far-future stop time must not wrap into a negative, immediate delay.
  return ArmCompletionTimer(delayMs > LONG_MAX ? LONG_MAX : static_cast<LONG>(delayMs));
}

HRESULT ClockedRenderer::ArmCompletionTimer(LONG delayMs) {
  if (!completionWait && FAILED(CreateCompletionWait())) return QueueStreamComplete();
  // A timer killed as it fired may have set the event since the last wait.
  ResetEvent(completionEvent);
  // Every timer armed here is killed once, by whoever exchanges its id out;
  // killed, it sets the event no more (TIME_KILL_SYNCHRONOUS), so the
  // destructor may close it. The kill waits at most for the platform setting
  // the event: no code of ours runs on the timer's thread.
  const UINT id = timeSetEvent(static_cast<UINT>(delayMs), kTimerResolutionMs,
                               reinterpret_cast<LPTIMECALLBACK>(completionEvent), 0,
                               TIME_ONESHOT | TIME_CALLBACK_EVENT_SET | TIME_KILL_SYNCHRONOUS);
  if (id != 0) {
    SetThreadpoolWait(completionWait, completionEvent, nullptr);
    InterlockedExchange(&completionTimer, static_cast<LONG>(id));
    return S_OK;
  }
  // Only a few multimedia timers may be pending in a process. Posting now
  // would complete early by up to the last sample's length: the wait's own
  // time-out times it instead.
  ULARGE_INTEGER due;
  due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(delayMs) * kUnitsPerMs);  // relative
  FILETIME dueTime;
  dueTime.dwLowDateTime = due.LowPart;
  dueTime.dwHighDateTime = due.HighPart;
  SetThreadpoolWait(completionWait, completionEvent, &dueTime);
  InterlockedExchangePointer(&fallbackTimer, completionEvent);
  return S_OK;
}

HRESULT ClockedRenderer::CreateCompletionWait() {
  // The callback runs this module's code on a pool thread, and its last
  // instructions come after anything it could uncount itself from: no count
  // of ours (DllCanUnloadNow) can cover them. So a callback in flight is
  // counted by the loader instead: the pool holds a reference on this module
  // (SetThreadpoolCallbackLibrary) from before it calls in until after the
  // callback has returned, and a host that frees the module meanwhile only
  // drops its own. The lookup leaves the count alone; the pool takes its own.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&liveRenderersHead), &self)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) return HRESULT_FROM_WIN32(GetLastError());
  TP_CALLBACK_ENVIRON environment;
  InitializeThreadpoolEnvironment(&environment);
  SetThreadpoolCallbackLibrary(&environment, self);
  const PTP_WAIT wait = CreateThreadpoolWait(CompletionWaitProc, this, &environment);
  const DWORD error = GetLastError();
  DestroyThreadpoolEnvironment(&environment);
  if (!wait) {
    CloseHandle(event);
    return HRESULT_FROM_WIN32(error);
  }
  completionEvent = event;
  completionWait = wait;
  return S_OK;
}

HRESULT ClockedRenderer::QueueStreamComplete() {
  if (!streaming) return S_OK;
  // Its wait, should it still come, finds nothing to do.
  CancelCompletionTimer();
  endOfStreamDelivered = TRUE;
  completionDue = TRUE;
  return S_OK;
}

HRESULT ClockedRenderer::PostStreamComplete() {
  {
    LockHolder holder(&rendererLock);
    if (!completionDue) return S_OK;  // every sample but the last comes this way
  }
  RendererSeekForwarder* forwarder = Forwarder();
  // Asked with no lock of ours held: an upstream filter may take its own lock
  // here while its streaming thread waits in our receive path for ours.
  LONGLONG stopPosition = 0;
  const bool stopKnown = forwarder && SUCCEEDED(forwarder->EndOfStreamPosition(&stopPosition));
  IMediaEventSink* sink;
  {
    LockHolder holder(&rendererLock);
    // Cleared by a stop, a pause or a flush meanwhile, or posted by another
    // thread: the stop position is not noted either, as times forgotten
    // meanwhile stay forgotten.
    if (!completionDue) return S_OK;
    completionDue = FALSE;
    // Without a stop position the position stays the last sample's.
    if (stopKnown) forwarder->NoteStopPosition(stopPosition);
    OnCompletePosted();  // hook
    // Counted before the lock is left: a stop, a pause or JoinFilterGraph
    // that comes after returns only once the event has been delivered.
    sink = BeginGraphPost();
  }
  return FinishGraphPost(sink, EC_COMPLETE, S_OK, 0);
}

HRESULT ClockedRenderer::ClearEndOfStream() {
  CancelCompletionTimer();
  LockHolder holder(&rendererLock);
  signalTime = 0;
  endOfStreamReceived = FALSE;
  endOfStreamDelivered = FALSE;
  completionDue = FALSE;
  return S_OK;
}

void ClockedRenderer::CancelCompletionTimer() {
  if (const UINT id = static_cast<UINT>(InterlockedExchange(&completionTimer, 0))) {
    timeKillEvent(id);
  }
  DropFallbackTimer();
}

bool ClockedRenderer::DropFallbackTimer() {
  // The wait's time-out, should it still come, finds nothing to do.
  return InterlockedExchangePointer(&fallbackTimer, nullptr) != nullptr;
}

void CALLBACK ClockedRenderer::CompletionWaitProc(PTP_CALLBACK_INSTANCE /*instance*/, void* user,
                                                  PTP_WAIT /*wait*/, TP_WAIT_RESULT /*result*/) {
  DispatchTimer(user);
}

void ClockedRenderer::DispatchTimer(const void* user) {
  ClockedRenderer* held = nullptr;
  {
    LockHolder live(&liveRenderersLock);
    for (ClockedRenderer* renderer = liveRenderersHead; renderer; renderer = renderer->nextLive) {
      if (renderer != user) continue;
      // Held rather than referenced: a renderer whose last reference is
      // going may be found here, and its destructor waits for the hold.
      ++renderer->timerHolds;
      renderer->timerHoldThread = GetCurrentThreadId();
      held = renderer;
      break;
    }
  }
  if (!held) return;
  // Out of the module's lock, which every renderer's construction and
  // destruction take: upstream's GetStopPosition and the graph's Notify may
  // create or release renderers, or wait for a thread that does.
  held->OnCompletionTimer();
  // The callback's last lock: once it is left only the way out of the
  // module remains, which the pool's reference on the module covers.
  LockHolder live(&liveRenderersLock);
  --held->timerHolds;
  // Under the lock: the destructor it wakes takes the lock before it goes on.
  held->timerHoldDropped.Set();
}

void ClockedRenderer::OnCompletionTimer() {
  {
    LockHolder holder(&rendererLock);
    // The event or the time-out, whichever was armed; neither when killed or
    // delivered since, or when a killed timer had set the event.
    const UINT id = static_cast<UINT>(InterlockedExchange(&completionTimer, 0));
    // Killed also when it has fired: a wake before its time must leave no
    // timer behind to set the event later.
    if (id != 0) timeKillEvent(id);
    const bool fallback = DropFallbackTimer();
    if (id == 0 && !fallback) return;
    // Computes the delay afresh: re-arms if the timer fired early.
    DeliverEndOfStream();
  }
  PostStreamComplete();  // a failure to post has nobody to go to on this thread
}

// Flushing -----------------------------------------------------------------

HRESULT ClockedRenderer::OnBeginFlush() {
  if (state == State_Paused) stateCompleteEvent.Reset();  // waiting for data again
  AllowSourceWait(FALSE);
  CancelClockAdvise();
  DropPendingSampleLocked();
  AwaitReceiveExit();
  return S_OK;
}

HRESULT ClockedRenderer::OnEndFlush() {
  if (RendererSeekForwarder* forwarder = Forwarder()) forwarder->ForgetSampleTimes();
  return AllowSourceWait(TRUE);
}

}  // namespace tacemo
