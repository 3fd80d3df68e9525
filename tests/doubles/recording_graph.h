#pragma once

#include <windows.h>

#include <strmif.h>

#include <map>
#include <vector>

#include "doubles/test_com.h"
#include "object/critical_lock.h"
#include "platform/sync_event.h"

namespace tacemo::testing {

// One IMediaEventSink::Notify call as the graph received it.
struct RecordedEvent {
  long code;
  LONG_PTR param1;
  LONG_PTR param2;
  DWORD threadId;  // the thread that called Notify
  HRESULT result;  // what Notify returned to it
  LONGLONG at;     // PreciseNow when it arrived
};

// A filter graph that records every event its sink is notified of. AddFilter
// keeps a reference on the filter and calls its JoinFilterGraph (with this
// graph and the name); RemoveFilter and the graph's destruction call
// JoinFilterGraph (null, null) and release it. ConnectDirect and Disconnect go
// straight to the pins (output->Connect, pin->Disconnect); the other
// IFilterGraph methods give E_NOTIMPL. Notify records the call whatever it
// returns, so a failing sink still shows what was posted. With HoldCompletes,
// Notify keeps each EC_COMPLETE (recorded first) until Open, as a graph busy on
// its own lock does, to show what a filter lets happen meanwhile.
//
// Starts with one reference, owned by the creator; Release answers the count
// left, which the tools check for leaks. Any thread may notify; one lock, which
// is not held while filters are called or while Notify is held.
class RecordingGraph : public DoubleUnknown<IFilterGraph, IMediaEventSink> {
 public:
  RecordingGraph();

  // IMediaEventSink only while SetHasEventSink(true), the default.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;

  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** filters) override;
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Reconnect(IPin* pin) override;
  STDMETHODIMP Disconnect(IPin* pin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // Records the event; S_OK, or the FailNotify result.
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  IFilterGraph* AsFilterGraph() { return this; }
  IMediaEventSink* AsEventSink() { return this; }

  // Every Notify so far, in the order they arrived.
  std::vector<RecordedEvent> Events();
  int EventCount(long code);
  // Waits for the next occurrence of code not yet returned by an earlier
  // WaitForEvent for the same code: the first call returns at once when the
  // event has already been posted, the second waits for a second one, and so on.
  // False when timeoutMs (INFINITE allowed) runs out first.
  bool WaitForEvent(long code, DWORD timeoutMs);
  // Waits until the nth (from 1) event with code since the last ClearEvents has
  // arrived; true with that event in *out (may be null). Unlike WaitForEvent it
  // consumes nothing.
  bool WaitForNth(long code, size_t nth, DWORD timeoutMs, RecordedEvent* out = nullptr);
  // Forgets the events and what WaitForEvent has returned.
  void ClearEvents();

  // From now on every EC_COMPLETE waits inside Notify until Open.
  void HoldCompletes();
  // True once an EC_COMPLETE is being held (within timeoutMs).
  bool WaitUntilHeld(DWORD timeoutMs);
  void Open();
  // Notify calls begun and not yet returned.
  LONG InNotify() const { return inNotify; }

  void FailNotify(HRESULT hr);
  void SetHasEventSink(bool has);
  // Filters added and not removed.
  int FilterCount();

 protected:
  ~RecordingGraph() override;

 private:
  int CountOf(long code) REQUIRES(lock);
  bool FindNth(long code, size_t nth, RecordedEvent* out) REQUIRES(lock);
  // Waits on `notified` until found() or timeoutMs; the lock is held on entry and return.
  template <class Found>
  bool WaitUntil(Found found, DWORD timeoutMs) REQUIRES(lock);

  CriticalLock lock;
  // Set by every Notify; a waiter resets it under the lock before it waits.
  SyncEvent notified{TRUE};
  std::vector<RecordedEvent> events GUARDED_BY(lock);
  std::map<long, int> waitedFor GUARDED_BY(lock);
  std::vector<IBaseFilter*> members GUARDED_BY(lock);  // each holds a reference
  HRESULT notifyResult GUARDED_BY(lock) = S_OK;
  bool hasEventSink GUARDED_BY(lock) = true;
  bool holdsCompletes GUARDED_BY(lock) = false;
  SyncEvent held{TRUE};
  SyncEvent gate{TRUE};
  volatile LONG inNotify = 0;  // Interlocked only
};

}  // namespace tacemo::testing
