#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>

#include "graph_stand_in.h"
#include "object/critical_lock.h"

namespace tacemo::tools {

// One event a filter posted, with the PreciseNow reading of its arrival.
struct GraphEvent {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  LONGLONG at = 0;
};

// The graph stand-in whose IMediaEventSink records every event with its time.
// Pass it to IBaseFilter::JoinFilterGraph. Create gives one reference. Notify
// from any thread (streaming, timer, graph); the readers from any thread.
class EventRecorder final : public GraphStandIn {
 public:
  static HRESULT Create(EventRecorder** out);

  void Clear();

  // Waits until the `nth` (from 1) event with `code` since the last Clear has
  // arrived; true with that event in `out` (may be null).
  bool WaitFor(long code, size_t nth, DWORD timeoutMs, GraphEvent* out) const;

  // IMediaEventSink
  STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  EventRecorder();
  ~EventRecorder() override;

  bool FindNth(long code, size_t nth, GraphEvent* out) const REQUIRES(lock);

  mutable tacemo::CriticalLock lock;
  std::vector<GraphEvent> events GUARDED_BY(lock);
  HANDLE arrived;  // manual-reset, pulsed by Notify: set, and reset by the next waiter
};

}  // namespace tacemo::tools
