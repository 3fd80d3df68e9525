/*
 * Judges each event on the thread that posts it, comparing it under one lock with the state that
 * the driving threads have marked. Those marks must be made in step with the filter's calls, since
 * an event that arrives before Joined or BeginRun is counted as a fault. Only the count of calls
 * inside Notify lives outside the lock, so that it also covers the time a call waits or lingers.
 */
#include "doubles/event_ledger.h"

#include <evcode.h>

#include <new>

namespace tacemo::testing {

EventLedger::EventLedger() = default;

EventLedger::~EventLedger() = default;

HRESULT EventLedger::Create(EventLedger** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) EventLedger();
  if (!*out) return E_OUTOFMEMORY;
  // The error is read before Release, which may destroy the object and change the thread's last
  // error.
  if (!(*out)->completed.Handle()) {
    const HRESULT failure = HRESULT_FROM_WIN32(GetLastError());
    (*out)->Release();
    *out = nullptr;
    return failure;
  }
  return S_OK;
}

STDMETHODIMP EventLedger::Notify(long code, LONG_PTR param1, LONG_PTR param2) {
  // Raised before the lock is taken and lowered after the sleep, so Left also sees a call that is
  // waiting or lingering.
  InterlockedIncrement(&inNotify);
  REFERENCE_TIME arrival = 0;
  DWORD linger = 0;
  {
    LockHolder holder(&lock);
    if (!joined) ++counts.afterLeave;
    if (code == EC_ERRORABORT) ++counts.aborts;
    if (code == EC_COMPLETE) {
      // The clock is read first thing, so the time is the event's arrival.
      if (timingClock) timingClock->GetTime(&arrival);
      // Without a timing clock this stores 0, replacing an earlier time.
      lastCompleteTime = arrival;
      ++counts.completes;
      if (!running) ++counts.completesNotRunning;
      if (++streamCompletes > 1) ++counts.doubledCompletes;
      if (reinterpret_cast<IBaseFilter*>(param2) != filter) ++counts.wrongSender;
      const DWORD caller = GetCurrentThreadId();
      bool driving = false;
      // Unused slots hold 0, which is no valid thread id, so they match no caller.
      for (DWORD thread : drivingThreads) driving = driving || thread == caller;
      linger = driving ? lingerMs : otherLingerMs;
      if (!driving) ++counts.fromOtherThreads;
      // Set after the count went up, so a woken WaitForComplete finds it.
      completed.Set();
    }
  }
  (void)param1;
  // Slept outside the lock, so that StopRunning or Left can run while this call is still inside.
  if (linger) Sleep(linger);
  InterlockedDecrement(&inNotify);
  return S_OK;
}

void EventLedger::SetFilter(IBaseFilter* owner) {
  LockHolder holder(&lock);
  filter = owner;
}

void EventLedger::BeginRun() {
  LockHolder holder(&lock);
  // Cleared here as well as in StopRunning, so a stray event between runs does not make the first
  // one of this run look doubled.
  streamCompletes = 0;
  running = true;
}

void EventLedger::NewStream() {
  LockHolder holder(&lock);
  streamCompletes = 0;
}

void EventLedger::StopRunning() {
  LockHolder holder(&lock);
  streamCompletes = 0;
  running = false;
}

void EventLedger::Joined() {
  LockHolder holder(&lock);
  joined = true;
}

void EventLedger::Left() {
  LockHolder holder(&lock);
  joined = false;
  // A Notify still under way would be using a graph its caller may now free.
  if (inNotify != 0) ++counts.afterLeave;
}

void EventLedger::Linger(DWORD ms, DWORD otherMs) {
  LockHolder holder(&lock);
  lingerMs = ms;
  otherLingerMs = otherMs;
}

void EventLedger::DrivenBy(DWORD threadId) {
  LockHolder holder(&lock);
  for (DWORD& thread : drivingThreads) {
    // Takes the first free slot or the thread's own. A fourth distinct thread finds none and is
    // still treated as one of the others.
    if (thread == 0 || thread == threadId) {
      thread = threadId;
      return;
    }
  }
}

void EventLedger::TimeWith(IReferenceClock* clock) {
  LockHolder holder(&lock);
  timingClock = clock;
}

LedgerCounts EventLedger::Counts() {
  LockHolder holder(&lock);
  return counts;
}

LONG EventLedger::CompletesInStream() {
  LockHolder holder(&lock);
  return streamCompletes;
}

bool EventLedger::WaitForComplete(DWORD timeoutMs) {
  const DWORD started = GetTickCount();
  for (;;) {
    // The count decides, not the event, which may still be set from an earlier stream.
    if (CompletesInStream() > 0) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const DWORD elapsed = GetTickCount() - started;
    if (elapsed >= timeoutMs) return false;
    WaitForSingleObject(completed.Handle(), timeoutMs - elapsed);
  }
}

REFERENCE_TIME EventLedger::LastCompleteTime() {
  LockHolder holder(&lock);
  return lastCompleteTime;
}

}  // namespace tacemo::testing
