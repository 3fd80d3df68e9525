#include "filter/filter_core.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <cwchar>
#include <new>

#include "filter/pin_core.h"
#include "filter/pin_enumerator.h"
#include "object/result.h"
#include "registration/filter_registration.h"

namespace tacemo {

namespace {

// Copies text into a fixed array of capacity characters, cutting it to leave
// room for the terminator; absent text gives an empty string.
void CopyBoundedName(wchar_t* target, size_t capacity, const wchar_t* text) {
  size_t length = 0;
  if (text) {
    while (length + 1 < capacity && text[length] != L'\0') {
      target[length] = text[length];
      ++length;
    }
  }
  target[length] = L'\0';
}

}  // namespace

FilterCore::FilterCore(IUnknown* outer, CriticalLock* filterLockToUse, REFCLSID filterClassId)
    : RefCountedUnknown(outer),
      lock(filterLockToUse),
      state(State_Stopped),
      streamStart(0),
      classId(filterClassId),
      graph(nullptr),
      eventSink(nullptr),
      postingSlots(nullptr),
      pinsVersion(1) {}

FilterCore::~FilterCore() {
  name.reset();
  clock.Reset();
  while (PostingSlot* slot = postingSlots) {
    postingSlots = slot->next;
    delete slot;
  }
}

HRESULT STDMETHODCALLTYPE FilterCore::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
      IsEqualIID(iid, IID_IPersist)) {
    return HandOutInterface(static_cast<IBaseFilter*>(this), out);
  }
  if (IsEqualIID(iid, IID_IAMovieSetup)) {
    return HandOutInterface(static_cast<IAMovieSetup*>(this), out);
  }
  return RefCountedUnknown::InnerQueryInterface(iid, out);
}

HRESULT FilterCore::GetStreamTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  Microsoft::WRL::ComPtr<IReferenceClock> current;
  REFERENCE_TIME start;
  {
    LockHolder holder(lock);
    current = clock;
    start = streamStart;
  }
  if (!current) return VFW_E_NO_CLOCK;
  RETURN_IF_FAILED(current->GetTime(time));
  *time -= start;
  return S_OK;
}

LONG FilterCore::PinsVersion() { return pinsVersion; }

const FilterSetupInfo* FilterCore::SetupInfo() { return nullptr; }

HRESULT FilterCore::PostGraphEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  return FinishGraphPost(BeginGraphPost(), code, param1, param2);
}

IMediaEventSink* FilterCore::BeginGraphPost() {
  LockHolder holder(&eventLock);
  if (!eventSink) return nullptr;
  PostingSlot* slot = postingSlots;
  while (slot &&
         (slot->thread != 0 || WaitForSingleObject(slot->idle.Handle(), 0) != WAIT_OBJECT_0)) {
    slot = slot->next;
  }
  if (!slot) {
    slot = new (std::nothrow) PostingSlot;
    if (!slot || !slot->idle.Handle()) {
      delete slot;
      return nullptr;
    }
    slot->next = postingSlots;
    // Published whole: FinishGraphPost walks the slots without the lock.
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&postingSlots), slot);
  }
  slot->idle.Reset();
  InterlockedExchange(&slot->thread, static_cast<LONG>(GetCurrentThreadId()));
  return eventSink;
}

HRESULT FilterCore::FinishGraphPost(IMediaEventSink* sink, long code, LONG_PTR param1,
                                    LONG_PTR param2) {
  if (!sink) return E_NOTIMPL;
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(AsBaseFilter());
  // The graph lives while a post to it is counted: JoinFilterGraph waits.
  const HRESULT result = sink->Notify(code, param1, param2);
  // No lock: a timer callback's last lock must stay its way out of the
  // module (see ClockedRenderer::DispatchTimer). Any of this thread's slots
  // will do: its posts are nested, and a waiter leaves all of them out.
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  PostingSlot* slot = PostingSlotsWithoutLock();
  while (slot && slot->thread != self) slot = slot->next;
  if (slot) {
    const HANDLE idle = slot->idle.Handle();
    InterlockedExchange(&slot->thread, 0);
    SetEvent(idle);  // a waiter may go on, and release the filter, from here
  }
  return result;
}

FilterCore::PostingSlot* FilterCore::PostingSlotsWithoutLock() {
  return static_cast<PostingSlot*>(InterlockedCompareExchangePointer(
      reinterpret_cast<void* volatile*>(&postingSlots), nullptr, nullptr));
}

void FilterCore::AwaitPostsDone() {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  PostingSlot* head;
  {
    LockHolder holder(&eventLock);
    head = postingSlots;
  }
  // The posters hold none of our locks, so each one returns. A slot made
  // after the head was read holds a post begun after this wait was; one
  // given back and taken again since is waited for too, and ends as well.
  for (PostingSlot* slot = head; slot; slot = slot->next) {
    if (slot->thread == self) continue;
    WaitForSingleObject(slot->idle.Handle(), INFINITE);
  }
}

STDMETHODIMP FilterCore::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = classId;
  return S_OK;
}

STDMETHODIMP FilterCore::Stop() {
  LockHolder holder(lock);
  return StopLocked();
}

HRESULT FilterCore::StopLocked() {
  HRESULT firstFailure = S_OK;
  if (state != State_Stopped) {
    const LONG count = PinCount();
    for (LONG index = 0; index < count; ++index) {
      PinCore* pin = PinAt(index);
      if (!pin || !pin->IsConnected()) continue;
      pin->AssumeLockHeld();
      const HRESULT result = pin->OnDeactivate();
      if (FAILED(result) && SUCCEEDED(firstFailure)) firstFailure = result;
    }
  }
  // Stopped even after a failure: a half-stopped filter helps nobody.
  state = State_Stopped;
  return firstFailure;
}

STDMETHODIMP FilterCore::Pause() {
  LockHolder holder(lock);
  return PauseLocked();
}

HRESULT FilterCore::PauseLocked() {
  if (state == State_Stopped) {
    const LONG count = PinCount();
    for (LONG index = 0; index < count; ++index) {
      PinCore* pin = PinAt(index);
      if (!pin || !pin->IsConnected()) continue;
      pin->AssumeLockHeld();
      RETURN_IF_FAILED(pin->OnActivate());
    }
  }
  state = State_Paused;
  return S_OK;
}

STDMETHODIMP FilterCore::Run(REFERENCE_TIME start) {
  LockHolder holder(lock);
  return RunLocked(start);
}

HRESULT FilterCore::RunLocked(REFERENCE_TIME start) {
  streamStart = start;
  // Through the interface, so that the most derived filter's pause runs. The
  // framework's one re-entry of lock, by design: that Pause takes lock again
  // on this thread (a critical section), where the analysis cannot follow.
  if (state == State_Stopped) RETURN_IF_FAILED(AsBaseFilter()->Pause());
  if (state != State_Running) {
    const LONG count = PinCount();
    for (LONG index = 0; index < count; ++index) {
      PinCore* pin = PinAt(index);
      if (!pin || !pin->IsConnected()) continue;
      pin->AssumeLockHeld();
      RETURN_IF_FAILED(pin->OnRun(start));
    }
  }
  state = State_Running;
  return S_OK;
}

STDMETHODIMP FilterCore::SetSyncSource(IReferenceClock* newClock) {
  Microsoft::WRL::ComPtr<IReferenceClock> replaced;  // destroyed after the holder
  LockHolder holder(lock);
  return SetSyncSourceLocked(newClock, &replaced);
}

HRESULT FilterCore::SetSyncSourceLocked(IReferenceClock* newClock,
                                        Microsoft::WRL::ComPtr<IReferenceClock>* replaced) {
  // The new reference is taken before the old one goes, so neither setting the
  // same clock again nor a clock kept alive only by the old one is freed.
  Microsoft::WRL::ComPtr<IReferenceClock> incoming(newClock);
  clock.Swap(incoming);
  replaced->Swap(incoming);
  return S_OK;
}

STDMETHODIMP FilterCore::GetSyncSource(IReferenceClock** out) {
  if (!out) return E_POINTER;
  LockHolder holder(lock);
  return clock.CopyTo(out);  // null without a clock
}

STDMETHODIMP FilterCore::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) PinEnumerator(this, nullptr);
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FilterCore::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyBoundedName(info->achName, sizeof(info->achName) / sizeof(info->achName[0]), name.get());
  info->pGraph = graph;
  if (info->pGraph) info->pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP FilterCore::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) {
  IMediaEventSink* const sink = GraphEventSink(newGraph);
  HRESULT result;
  {
    LockHolder holder(lock);
    result = JoinFilterGraphLocked(newGraph, newName, sink);
  }
  AwaitPostsDone();
  return result;
}

IMediaEventSink* FilterCore::GraphEventSink(IFilterGraph* graph) {
  if (!graph) return nullptr;
  IMediaEventSink* sink = nullptr;
  if (FAILED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    return nullptr;  // not ours on failure
  }
  // A back pointer: the graph owns the filter, not the other way round.
  if (sink) sink->Release();
  return sink;
}

HRESULT FilterCore::JoinFilterGraphLocked(IFilterGraph* newGraph, LPCWSTR newName,
                                          IMediaEventSink* sink) {
  graph = newGraph;
  {
    LockHolder holder(&eventLock);
    eventSink = sink;
  }
  name.reset();
  if (newName) {
    const size_t length = std::wcslen(newName);
    name.reset(new (std::nothrow) wchar_t[length + 1]);
    if (name) std::wmemcpy(name.get(), newName, length + 1);
  }
  return S_OK;
}

STDMETHODIMP FilterCore::QueryVendorInfo(LPWSTR* /*text*/) { return E_NOTIMPL; }

STDMETHODIMP FilterCore::Register() { return RegisterFilterSetup(SetupInfo(), TRUE); }

STDMETHODIMP FilterCore::Unregister() { return RegisterFilterSetup(SetupInfo(), FALSE); }

}  // namespace tacemo
