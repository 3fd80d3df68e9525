#include "renderer/observer_gate.h"

#include "platform/message_wait.h"

namespace tacemo {

ObserverGate::ObserverGate()
    : current(nullptr), generation(0), inFlight(nullptr), waiters(0), callsEnded(TRUE) {}

// No call can be in flight: each runs within a call into the renderer, which
// holds the renderer alive.
ObserverGate::~ObserverGate() = default;

bool ObserverGate::OthersInFlight(LONG olderThan, DWORD caller) const {
  for (const Call* call = inFlight; call; call = call->next) {
    if (call->generation < olderThan && call->thread != caller) return true;
  }
  return false;
}

void ObserverGate::Set(ITacemoSampleObserver* observer) {
  Microsoft::WRL::ComPtr<ITacemoSampleObserver> replacement(observer);
  LONG mine = 0;
  const DWORD self = GetCurrentThreadId();
  {
    LockHolder holder(&gateLock);
    owned.Swap(replacement);  // replacement now holds the previous observer
    current.store(owned.Get(), std::memory_order_relaxed);
    mine = ++generation;
  }
  for (;;) {
    {
      LockHolder holder(&gateLock);
      if (!OthersInFlight(mine, self)) break;
      ++waiters;
      callsEnded.Reset();
    }
    // Set by the next call to end, under gateLock, which it leaves at once.
    // In an STA the wait pumps: a call in flight may itself be waiting for
    // this apartment (an observer that calls the application's objects
    // through a proxy), and calls into it run here meanwhile, a Set among
    // them, which the generations keep apart.
    WaitInApartment(callsEnded.Handle(), INFINITE);
    LockHolder holder(&gateLock);
    --waiters;
  }
  // This thread's own calls of the previous observer are still running
  // below this frame: each keeps a reference until it ends. They are found in
  // the list under the lock, and given their references after it, which
  // only this thread reads. (No thread-local list: in a 32-bit build it
  // takes a thread-local slot at each load of the module and never gives it
  // back, so a process that loads the module a thousand times runs out.)
  Call* own = nullptr;
  {
    LockHolder holder(&gateLock);
    for (Call* call = inFlight; call; call = call->next) {
      if (call->thread != self || call->observer != replacement.Get() || call->keepAlive) continue;
      call->nextOwn = own;
      own = call;
    }
  }
  for (Call* call = own; call; call = call->nextOwn) call->keepAlive = replacement;
  // replacement's reference, the previous observer's, goes here, out of the lock.
}

ObserverGate::Call::Call(ObserverGate* owner)
    : gate(owner),
      observer(nullptr),
      generation(0),
      thread(GetCurrentThreadId()),
      next(nullptr),
      nextOwn(nullptr) {
  {
    LockHolder holder(&gate->gateLock);
    observer = gate->owned.Get();
    if (!observer) return;
    generation = gate->generation;
    next = gate->inFlight;
    gate->inFlight = this;
  }
}

ObserverGate::Call::~Call() {
  if (!observer) return;
  {
    LockHolder holder(&gate->gateLock);
    for (Call** link = &gate->inFlight; *link; link = &(*link)->next) {
      if (*link == this) {
        *link = next;
        break;
      }
    }
    // A kernel call only while a Set waits.
    if (gate->waiters > 0) gate->callsEnded.Set();
  }
  // keepAlive's reference goes after the lock is left.
}

}  // namespace tacemo
