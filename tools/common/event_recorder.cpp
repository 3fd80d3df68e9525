/*
 * Keeps the events posted through Notify in one list under a lock and lets other threads block in
 * WaitFor until the nth with a given code is there. The manual-reset event carries no data; it
 * only tells a waiter to search the list again.
 */
#include "event_recorder.h"

#include <new>

#include "precise_time.h"

namespace tacemo::tools {

EventRecorder::EventRecorder() : arrived(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

EventRecorder::~EventRecorder() {
  if (arrived) CloseHandle(arrived);
}

HRESULT EventRecorder::Create(EventRecorder** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) EventRecorder();
  if (!*out) return E_OUTOFMEMORY;
  if (!(*out)->arrived) {
    (*out)->Release();
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void EventRecorder::Clear() {
  LockHolder holder(&lock);
  events.clear();
}

bool EventRecorder::FindNth(long code, size_t nth, GraphEvent* out) const {
  size_t seen = 0;
  for (const GraphEvent& event : events) {
    // seen grows only on a matching code: for nth 2 the first match makes it 1 and is passed over,
    // the second is returned.
    if (event.code != code || ++seen < nth) continue;
    if (out) *out = event;
    return true;
  }
  return false;
}

bool EventRecorder::WaitFor(long code, size_t nth, DWORD timeoutMs, GraphEvent* out) const {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    {
      // Notify sets `arrived` under the lock, so a reset here after a failed
      // look cannot swallow an event that came after the look.
      LockHolder holder(&lock);
      if (FindNth(code, nth, out)) return true;
      ResetEvent(arrived);
    }
    const ULONGLONG now = GetTickCount64();
    // Tested after the search, so a timeout of 0 still looks once.
    if (timeoutMs != INFINITE && now >= deadline) return false;
    WaitForSingleObject(arrived,
                        timeoutMs == INFINITE ? INFINITE : static_cast<DWORD>(deadline - now));
  }
}

STDMETHODIMP EventRecorder::Notify(long code, LONG_PTR param1, LONG_PTR param2) {
  GraphEvent event;
  // Read before the lock is taken, so that waiting for it does not delay the stamp.
  event.at = PreciseNow();
  event.code = code;
  event.param1 = param1;
  event.param2 = param2;
  LockHolder holder(&lock);
  events.push_back(event);
  SetEvent(arrived);
  return S_OK;
}

}  // namespace tacemo::tools
