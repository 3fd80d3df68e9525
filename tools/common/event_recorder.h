#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>

#include "object/critical_lock.h"

namespace tacemo::tools {

// One event a filter posted, with the PreciseNow reading of its arrival.
struct GraphEvent {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  LONGLONG at = 0;
};

// A stand-in for the filter graph manager as far as a filter that joins it
// sees one: IFilterGraph (connection calls go straight to the pins; adding and
// finding filters are not offered) and IMediaEventSink, which records every
// event with its time. Pass it to IBaseFilter::JoinFilterGraph.
//
// A COM object of its own with an interlocked count; Create gives one
// reference. Notify from any thread (streaming, timer, graph); the readers
// from any thread.
class EventRecorder final : public IFilterGraph, public IMediaEventSink {
 public:
  static HRESULT Create(EventRecorder** out);

  // Events recorded so far with this code (all codes when `code` is 0).
  size_t Count(long code) const;
  std::vector<GraphEvent> Events() const;
  void Clear();

  // Waits until the `nth` (from 1) event with `code` since the last Clear has
  // arrived; true with that event in `out` (may be null).
  bool WaitFor(long code, size_t nth, DWORD timeoutMs, GraphEvent* out) const;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** out) override;
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** out) override;
  STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Reconnect(IPin* pin) override;
  STDMETHODIMP Disconnect(IPin* pin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaEventSink
  STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  EventRecorder();
  ~EventRecorder();

  bool FindNth(long code, size_t nth, GraphEvent* out) const REQUIRES(lock);

  volatile LONG refCount = 1;
  mutable tacemo::CriticalLock lock;
  std::vector<GraphEvent> events GUARDED_BY(lock);
  HANDLE arrived;  // manual-reset, pulsed by Notify: set, and reset by the next waiter
};

}  // namespace tacemo::tools
