#pragma once

#include <windows.h>

#include <strmif.h>

#include <wrl/client.h>

#include "doubles/recording_graph.h"
#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "platform/sync_event.h"

namespace tacemo::testing {

// What the event sink found wrong, and what it saw.
struct LedgerCounts {
  LONG completes;            // EC_COMPLETE
  LONG aborts;               // EC_ERRORABORT
  LONG doubledCompletes;     // a second EC_COMPLETE for one stream in one run
  LONG completesNotRunning;  // EC_COMPLETE while the filter was not told to run, or after a stop
  LONG afterLeave;           // a Notify begun, or still going on, after the filter left the graph
  LONG wrongSender;          // EC_COMPLETE whose second parameter is not the filter
  LONG fromOtherThreads;     // EC_COMPLETE from none of the driving threads (the timer's)
};

// The filter graph as the renderer sees it (the renderer uses nothing of it
// but IMediaEventSink), whose IMediaEventSink judges every event against
// what the driving threads said they did:
// - a stream is one run of the filter between two flushes: BeginRun,
//   NewStream and StopRunning mark its bounds, and the sink counts a second
//   EC_COMPLETE in one as doubled and one outside a run as posted while not
//   running;
// - Left marks the filter's JoinFilterGraph(null, null) having returned, after
//   which no Notify may begin or still be under way.
// Notify can be made to linger (Linger), so that a Notify racing with a state
// change or with the filter leaving the graph is seen rather than missed.
// Create gives one reference. Any thread.
class EventLedger final : public RecordingGraph {
 public:
  static HRESULT Create(EventLedger** out);

  // IMediaEventSink
  STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override;

  // The filter whose events these are (no reference held).
  void SetFilter(IBaseFilter* filter);
  // Before IMediaFilter::Run of a filter that is not running: a new stream.
  void BeginRun();
  // After IPin::BeginFlush returned: what follows is another stream.
  void NewStream();
  // After IMediaFilter::Pause or Stop returned: no EC_COMPLETE may follow.
  void StopRunning();
  // Before JoinFilterGraph with this graph, and after JoinFilterGraph(null) returned.
  void Joined();
  void Left();

  // Every EC_COMPLETE lingers inside Notify: `ms` when it comes from one of the
  // driving threads (DrivenBy), `otherMs` when from any other (the renderer's
  // timer); 0 for none.
  void Linger(DWORD ms, DWORD otherMs);
  // A thread that drives the filter; up to three.
  void DrivenBy(DWORD threadId);
  // Reads a clock inside Notify, so EC_COMPLETE can be compared with its due
  // time: CompletesSince and LastCompleteTime. Null stops it.
  void TimeWith(IReferenceClock* clock);

  LedgerCounts Counts();
  // EC_COMPLETE of the current stream so far.
  LONG CompletesInStream();
  // Waits until the current stream has had an EC_COMPLETE; false after timeoutMs.
  bool WaitForComplete(DWORD timeoutMs);
  // The clock time (TimeWith) at which the last EC_COMPLETE arrived.
  REFERENCE_TIME LastCompleteTime();

 private:
  EventLedger();
  ~EventLedger() override;

  CriticalLock lock;
  SyncEvent completed{FALSE};                      // an EC_COMPLETE arrived
  IBaseFilter* filter GUARDED_BY(lock) = nullptr;  // not owned
  bool running GUARDED_BY(lock) = false;
  bool joined GUARDED_BY(lock) = false;
  LONG streamCompletes GUARDED_BY(lock) = 0;  // EC_COMPLETE in the current stream
  Microsoft::WRL::ComPtr<IReferenceClock> timingClock GUARDED_BY(lock);
  REFERENCE_TIME lastCompleteTime GUARDED_BY(lock) = 0;
  DWORD lingerMs GUARDED_BY(lock) = 0;
  DWORD otherLingerMs GUARDED_BY(lock) = 0;
  DWORD drivingThreads[3] GUARDED_BY(lock) = {};
  volatile LONG inNotify = 0;
  LedgerCounts counts GUARDED_BY(lock) = {};
};

}  // namespace tacemo::testing
