#pragma once

#include <windows.h>

#include <strmif.h>

#include <memory>
#include <wrl/client.h>

#include "object/critical_lock.h"
#include "object/ref_counted_unknown.h"
#include "object/thread_annotations.h"
#include "platform/sync_event.h"
#include "registration/filter_setup.h"

namespace tacemo {

class PinCore;
class InputPinCore;
struct FilterCoreTestAccess;

// Base of every filter: the IBaseFilter (IMediaFilter, IPersist) and
// IAMovieSetup faces, the filter's state, clock, stream start, name, graph and
// event sink. Abstract: the derived filter provides PinCount, PinAt, GetState
// and FindPin, and the lock it shares with its pins.
//
// Threads: the graph manager calls the IBaseFilter methods; the streaming
// thread reaches GetStreamTime and PostGraphEvent through the derived filter.
// The filter holds one counted reference on its clock; no thread calls the
// clock without a reference of its own or lock held. A foreign object the
// filter lets go of (a clock, the graph's sink) is released only after
// leaving lock.
// Stop, Pause, Run, SetSyncSource, GetSyncSource and JoinFilterGraph take
// lock; a derived filter that already holds it calls their Locked halves. The
// other methods take none. The fields are guarded by lock unless noted.
//
// Graph events (PostGraphEvent, IMediaEventSink::Notify) are posted with no
// lock of the filter's held, neither lock nor any lock of a derived filter's:
// the sink is the graph's, which may take its own lock there while another of
// its threads waits for ours, or call back into this filter. A thread that
// decides on an event under a lock notes it, leaves, then posts.
// (InputPinCore::Receive, for a pin that calls it under lock, is the one
// framework path that posts under the caller's lock; the renderer's pin checks
// with InputPinCore::CheckSample instead and posts after leaving.)
class FilterCore : public RefCountedUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  FilterCore(IUnknown* outer, CriticalLock* filterLockToUse, REFCLSID filterClassId);
  ~FilterCore() override;

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  // The clock's time minus streamStart; VFW_E_NO_CLOCK without a clock.
  // Takes lock only to hold the clock, and calls it after leaving: a filter
  // whose threads ask while holding later locks overrides it (a renderer
  // reads its scheduler's copy).
  virtual HRESULT GetStreamTime(REFERENCE_TIME* time) EXCLUDES(lock);
  virtual LONG PinsVersion();
  virtual LONG PinCount() = 0;
  // The pin at a zero-based index without a new reference, or null.
  virtual PinCore* PinAt(LONG index) = 0;

  // Delivers an event to the graph's event sink; EC_COMPLETE always carries
  // this filter's IBaseFilter as its second parameter. E_NOTIMPL outside a
  // graph. Any thread, none of the filter's locks held (see above); counted
  // in flight, so that JoinFilterGraph returns only once no post to the graph
  // it left is under way.
  HRESULT PostGraphEvent(long code, LONG_PTR param1, LONG_PTR param2) EXCLUDES(eventLock);
  // PostGraphEvent in two halves, for an event decided under a lock: Begin,
  // with any of our locks held, counts the post in flight (so a state change
  // or JoinFilterGraph waits for it) and gives the sink, or null outside a
  // graph; Finish, after leaving them, delivers it. Every Begin that gives a
  // sink is finished.
  IMediaEventSink* BeginGraphPost() EXCLUDES(eventLock);
  HRESULT FinishGraphPost(IMediaEventSink* sink, long code, LONG_PTR param1, LONG_PTR param2)
      EXCLUDES(eventLock);

  IBaseFilter* AsBaseFilter() { return this; }
  // For code that holds lock under another name (a pin's lock is its
  // filter's): tells the analysis that it is held. Checks nothing.
  void AssumeLockHeld() const ASSERT_CAPABILITY(lock) {}
  // A read without lock, for callers that must not wait for it: the caller
  // says why a stale state is harmless.
  FILTER_STATE StateWithoutLock() const NO_THREAD_SAFETY_ANALYSIS { return state; }

  // IPersist
  STDMETHODIMP GetClassID(CLSID* out) override;
  // IMediaFilter
  STDMETHODIMP Stop() override EXCLUDES(lock);
  STDMETHODIMP Pause() override EXCLUDES(lock);
  STDMETHODIMP Run(REFERENCE_TIME start) override EXCLUDES(lock);
  // Keeps its own reference; releases the replaced clock after leaving lock.
  STDMETHODIMP SetSyncSource(IReferenceClock* newClock) override EXCLUDES(lock);
  STDMETHODIMP GetSyncSource(IReferenceClock** out) override EXCLUDES(lock);
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** out) override;
  // Reads the name and graph without lock: the graph manager does not query
  // a filter while it joins it to a graph.
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override NO_THREAD_SAFETY_ANALYSIS;
  // Keeps no reference. Returns once no post to the graph it left is under
  // way, waiting for them after leaving lock.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) override EXCLUDES(lock);
  STDMETHODIMP QueryVendorInfo(LPWSTR* text) override;
  // IAMovieSetup: registers SetupInfo with IFilterMapper.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

 protected:
  friend class PinCore;       // a pin reads its filter's state under lock
  friend class InputPinCore;  // and so does the receive check
  friend struct FilterCoreTestAccess;

  // What IAMovieSetup registers; none here.
  virtual const FilterSetupInfo* SetupInfo();

  // The IMediaFilter and IBaseFilter methods above, for a caller that holds
  // lock already. Run pauses through the interface, so the most derived
  // filter's Pause runs (and takes lock again).
  HRESULT StopLocked() REQUIRES(lock);
  HRESULT PauseLocked() REQUIRES(lock);
  HRESULT RunLocked(REFERENCE_TIME start) REQUIRES(lock);
  // Hands the clock it replaces to *replaced, for the caller to release once
  // it has left lock: a clock may hang in its last Release (Wine's does).
  HRESULT SetSyncSourceLocked(IReferenceClock* newClock,
                              Microsoft::WRL::ComPtr<IReferenceClock>* replaced) REQUIRES(lock);
  // sink: newGraph's IMediaEventSink, asked for before lock was taken (see
  // GraphEventSink), or null. Its caller waits for AwaitPostsDone after
  // leaving lock.
  HRESULT JoinFilterGraphLocked(IFilterGraph* newGraph, LPCWSTR newName, IMediaEventSink* sink)
      REQUIRES(lock);
  // The graph's event sink without a reference (a back pointer: the graph
  // owns the filter), or null. Calls the graph: ask with no lock held.
  static IMediaEventSink* GraphEventSink(IFilterGraph* graph);
  // Waits for the posts under way but the calling thread's own (a sink that
  // stops the filter from inside Notify), on the event each one sets as it
  // ends; no new one reaches a sink cleared before. Returns at once when none
  // is (the common case). Any number of posts may be under way at once: each
  // takes a slot of its own, made when all are taken, so no thread, however
  // many post with it, waits for its own post; a post for which no slot can
  // be made is not delivered (E_OUTOFMEMORY).
  void AwaitPostsDone() EXCLUDES(lock, eventLock);

  // Visible to the derived filter and its pins.
  CriticalLock* const lock;  // not owned: the derived filter's, shared with its pins
  FILTER_STATE state GUARDED_BY(lock);
  Microsoft::WRL::ComPtr<IReferenceClock> clock GUARDED_BY(lock);
  REFERENCE_TIME streamStart GUARDED_BY(lock);
  const CLSID classId;
  std::unique_ptr<wchar_t[]> name GUARDED_BY(lock);
  IFilterGraph* graph GUARDED_BY(lock);  // not owned
  // Innermost: held only to read the sink and count a post, never while
  // posting.
  CriticalLock eventLock ACQUIRED_AFTER(lock);
  IMediaEventSink* eventSink GUARDED_BY(eventLock);  // not owned; written also under lock
  // One post under way, or a slot free for the next. Taken under eventLock
  // with the sink's read, so a cleared sink leaves only posts in slots; given
  // back once the post has returned, the thread first and then the event,
  // the poster's last touch of the filter. Free is the thread clear and the
  // event set: a slot whose thread is clear but whose event is not is still
  // being given back.
  struct PostingSlot {
    volatile LONG thread = 0;
    SyncEvent idle{TRUE};  // manual: set while no post holds the slot
    PostingSlot* next = nullptr;
  };
  // Linked under eventLock at the head and kept until destruction, so a
  // walk from a head read under eventLock needs no lock.
  PostingSlot* postingSlots GUARDED_BY(eventLock);
  // The head for FinishGraphPost's walk, which may not take eventLock.
  PostingSlot* PostingSlotsWithoutLock() NO_THREAD_SAFETY_ANALYSIS;
  // Not guarded: fixed here; a derived filter that adds pins changes it by
  // interlocked operations, since enumerators read it without a lock.
  LONG pinsVersion;
};

}  // namespace tacemo
