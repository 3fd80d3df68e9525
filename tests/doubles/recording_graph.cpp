/*
 * Stands in for a filter graph: it keeps member filters, passes connections on to the pins, and
 * logs the events posted to it. Notify appends to the log under the lock and signals an event,
 * which wakes the waiting methods to search the log again. WaitForEvent and WaitForNth share that
 * wait loop and differ in what they look for. To hold a completion, call HoldCompletes before it
 * is posted, then WaitUntilHeld, then Open.
 */
#include "doubles/recording_graph.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <algorithm>

namespace tacemo::testing {

RecordingGraph::RecordingGraph() = default;

RecordingGraph::~RecordingGraph() {
  std::vector<IBaseFilter*> left;
  {
    LockHolder holder(&lock);
    left.swap(members);
  }
  for (IBaseFilter* filter : left) {
    // Leaving comes before Release, which may drop the last reference and destroy the filter.
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
  }
}

STDMETHODIMP RecordingGraph::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Both COM bases derive from IUnknown, so one of them has to answer for it each time to keep the
  // object's identity comparable.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph)) {
    *out = static_cast<IFilterGraph*>(this);
  } else if (IsEqualIID(iid, IID_IMediaEventSink)) {
    LockHolder holder(&lock);
    if (hasEventSink) *out = static_cast<IMediaEventSink*>(this);
  }
  if (!*out) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP RecordingGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  {
    LockHolder holder(&lock);
    if (std::find(members.begin(), members.end(), filter) != members.end()) {
      // Decided by the filter pointer alone; names are not compared.
      return VFW_E_DUPLICATE_NAME;
    }
  }
  // The filter joins first, so a refusal leaves neither a reference nor a list entry behind.
  const HRESULT joined = filter->JoinFilterGraph(this, name);
  if (FAILED(joined)) return joined;
  filter->AddRef();
  LockHolder holder(&lock);
  members.push_back(filter);
  return S_OK;
}

STDMETHODIMP RecordingGraph::RemoveFilter(IBaseFilter* filter) {
  {
    LockHolder holder(&lock);
    const auto found = std::find(members.begin(), members.end(), filter);
    if (found == members.end()) return E_FAIL;
    // Erased before the filter is told, so it is out of the list whatever JoinFilterGraph returns;
    // the list's reference lasts until the Release below.
    members.erase(found);
  }
  const HRESULT left = filter->JoinFilterGraph(nullptr, nullptr);
  filter->Release();
  return left;
}

STDMETHODIMP RecordingGraph::EnumFilters(IEnumFilters** filters) {
  if (filters) *filters = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP RecordingGraph::FindFilterByName(LPCWSTR /*name*/, IBaseFilter** filter) {
  if (filter) *filter = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP RecordingGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (!output || !input) return E_POINTER;
  return output->Connect(input, type);
}

STDMETHODIMP RecordingGraph::Reconnect(IPin* /*pin*/) { return E_NOTIMPL; }

STDMETHODIMP RecordingGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

STDMETHODIMP RecordingGraph::SetDefaultSyncSource() { return E_NOTIMPL; }

STDMETHODIMP RecordingGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  InterlockedIncrement(&inNotify);
  const LONGLONG at = PreciseNow();
  HRESULT result = S_OK;
  bool hold = false;
  {
    LockHolder holder(&lock);
    result = notifyResult;
    events.push_back({code, param1, param2, GetCurrentThreadId(), result, at});
    notified.Set();
    hold = holdsCompletes && code == EC_COMPLETE;
  }
  if (hold) {
    // Signalled with the event already logged and the lock free, so a test can call Events or
    // EventCount while this thread waits.
    held.Set();
    // Generous, so that a test which never opens the gate fails rather than hangs.
    WaitForSingleObject(gate.Handle(), 30000);
  }
  InterlockedDecrement(&inNotify);
  return result;
}

std::vector<RecordedEvent> RecordingGraph::Events() {
  LockHolder holder(&lock);
  return events;
}

int RecordingGraph::EventCount(long code) {
  LockHolder holder(&lock);
  return CountOf(code);
}

bool RecordingGraph::WaitForEvent(long code, DWORD timeoutMs) {
  LockHolder holder(&lock);
  // A new code starts at 0 in waitedFor. With two events logged, the first call sees 2 > 0 and the
  // second 2 > 1; the third sees 2 > 2 and waits.
  if (!WaitUntil([&]() REQUIRES(lock) { return CountOf(code) > waitedFor[code]; }, timeoutMs)) {
    return false;
  }
  ++waitedFor[code];
  return true;
}

bool RecordingGraph::WaitForNth(long code, size_t nth, DWORD timeoutMs, RecordedEvent* out) {
  LockHolder holder(&lock);
  return WaitUntil([&]() REQUIRES(lock) { return FindNth(code, nth, out); }, timeoutMs);
}

bool RecordingGraph::FindNth(long code, size_t nth, RecordedEvent* out) {
  size_t seen = 0;
  for (const RecordedEvent& event : events) {
    // The count goes up on a matching code only. For nth = 2 and codes A, B, A, the first A makes
    // seen 1, B is passed over, and the last A is found. An nth of 0 acts like 1.
    if (event.code != code || ++seen < nth) continue;
    if (out) *out = event;
    return true;
  }
  return false;
}

template <class Found>
bool RecordingGraph::WaitUntil(Found found, DWORD timeoutMs) {
  const DWORD startTick = GetTickCount();
  for (;;) {
    if (found()) return true;
    DWORD waitMs = INFINITE;
    if (timeoutMs != INFINITE) {
      // Unsigned subtraction stays right when the tick count wraps. With a timeout of 1000 and 300
      // ms gone, the next wait is at most 700 ms.
      const DWORD elapsed = GetTickCount() - startTick;
      if (elapsed >= timeoutMs) return false;
      waitMs = timeoutMs - elapsed;
    }
    // Every Notify sets the event under the lock, after this reset.
    notified.Reset();
    // Notify needs the lock to log an event. The result of the wait can be ignored, since the loop
    // tests found() and the time left again.
    lock.Leave();
    WaitForSingleObject(notified.Handle(), waitMs);
    lock.Enter();
  }
}

void RecordingGraph::ClearEvents() {
  LockHolder holder(&lock);
  // Both go together: with a 2 left in waitedFor, the first event after clearing would give 1 > 2
  // and be missed.
  events.clear();
  waitedFor.clear();
}

void RecordingGraph::HoldCompletes() {
  LockHolder holder(&lock);
  holdsCompletes = true;
}

bool RecordingGraph::WaitUntilHeld(DWORD timeoutMs) {
  return WaitForSingleObject(held.Handle(), timeoutMs) == WAIT_OBJECT_0;
}

void RecordingGraph::Open() { gate.Set(); }

void RecordingGraph::FailNotify(HRESULT hr) {
  LockHolder holder(&lock);
  notifyResult = hr;
}

void RecordingGraph::SetHasEventSink(bool has) {
  LockHolder holder(&lock);
  hasEventSink = has;
}

int RecordingGraph::FilterCount() {
  LockHolder holder(&lock);
  return static_cast<int>(members.size());
}

int RecordingGraph::CountOf(long code) {
  return static_cast<int>(
      std::count_if(events.begin(), events.end(),
                    [code](const RecordedEvent& event) { return event.code == code; }));
}

}  // namespace tacemo::testing
