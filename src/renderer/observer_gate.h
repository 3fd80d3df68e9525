#pragma once

#include <windows.h>

#include <atomic>
#include <wrl/client.h>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "platform/sync_event.h"
#include "tacemo/tacemo.h"

namespace tacemo {

// The client's sample observer and the calls of it in flight; owned by the
// renderer. A call holds the observer (ObserverGate::Call) for as long as it
// runs, so that Set can wait until no call of the observer it replaced is
// left on another thread.
//
// Threads: Set from any thread, also from within a call; Call on the
// streaming, flushing and connecting threads; IsSet anywhere.
class ObserverGate {
 public:
  ObserverGate();
  ~ObserverGate();
  ObserverGate(const ObserverGate&) = delete;
  ObserverGate& operator=(const ObserverGate&) = delete;

  // The receive path's only cost without an observer: one load, no lock. A
  // stale answer is harmless: Call looks again under the lock.
  bool IsSet() const { return current.load(std::memory_order_relaxed) != nullptr; }

  // Replaces the observer (null clears it) and waits until no call of the
  // one replaced is in flight on another thread. Calls of it on this thread
  // (Set from within a call) are not waited for; they keep their own
  // reference until they end. In a single-threaded apartment the wait pumps
  // in the COM way, so calls into the apartment (from the observer's call
  // awaited among them) run on this thread before it returns.
  void Set(ITacemoSampleObserver* observer) EXCLUDES(gateLock);

  // One call of the observer: holds it from construction to
  // destruction. Lives on the calling thread's stack.
  class Call {
   public:
    explicit Call(ObserverGate* gate) EXCLUDES(gate->gateLock);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Null when no observer was set.
    ITacemoSampleObserver* Observer() const { return observer; }

   private:
    friend class ObserverGate;
    ObserverGate* const gate;  // not owned
    // Raw: the gate's reference outlives the call, unless Set from within a
    // call on this thread takes it away, and then hands one to keepAlive.
    ITacemoSampleObserver* observer;
    LONG generation;  // of the observer held; Set waits for older ones
    DWORD thread;
    Call* next;     // in the gate's list, under gateLock
    Call* nextOwn;  // Set's list of this thread's calls to keep alive; this thread's only
    Microsoft::WRL::ComPtr<ITacemoSampleObserver> keepAlive;  // this thread's only
  };

 private:
  // A call older than generation on another thread than the caller's.
  bool OthersInFlight(LONG olderThan, DWORD caller) const REQUIRES(gateLock);

  CriticalLock gateLock;
  Microsoft::WRL::ComPtr<ITacemoSampleObserver> owned GUARDED_BY(gateLock);
  // owned's pointer, for IsSet; written under gateLock.
  std::atomic<ITacemoSampleObserver*> current;
  LONG generation GUARDED_BY(gateLock);  // counts Set calls
  Call* inFlight GUARDED_BY(gateLock);
  LONG waiters GUARDED_BY(gateLock);  // Set calls waiting for callsEnded
  // Manual: set by a call ending while a Set waits (reset by that Set under
  // gateLock before it leaves the lock to wait).
  SyncEvent callsEnded;
};

}  // namespace tacemo
