// The graph thread's operations: state changes, seeks, clock changes,
// leaving the graph, the checks at rest and the settles. Its queries are in
// stress_queries.cpp.
#include <control.h>
#include <evcode.h>

#include "stress_rig.h"
#include "stress_rig_shared.h"

namespace tacemo::stress {

using Microsoft::WRL::ComPtr;

void StressRig::GraphOperation() {
  enum { kStop, kPause, kRun, kGetState, kSeek, kQuery, kClock, kLeave, kIdle, kKinds };
  static const ULONG kWeights[kKinds] = {12, 14, 18, 14, 8, 14, 6, 3, 4};
  // A calm round plays its streams out: no state change, seek or flush, so
  // that end of stream falls due on the timer, whose EC_COMPLETE then races
  // with what remains (queries, clock changes, leaving the graph).
  static const ULONG kCalmWeights[kKinds] = {0, 0, 0, 20, 0, 20, 2, 5, 20};
  switch (graphRandom.Pick(calmRound ? kCalmWeights : kWeights, kKinds)) {
    case kStop:
      DoStop("");
      break;
    case kPause:
      DoPause("");
      break;
    case kRun:
      DoRun(ChooseStreamStart(), "");
      break;
    case kGetState:
      DoGetState();
      break;
    case kSeek:
      DoSeek();
      break;
    case kQuery:
      DoQuery();
      break;
    case kClock: {
      const ULONG pick = graphRandom.Below(5);
      DoSetSyncSource(pick < 2 ? context.firstClock : pick < 4 ? context.secondClock : nullptr, "");
      break;
    }
    case kLeave:
      DoLeaveAndRejoin();
      break;
    default: {
      const DWORD ms = graphRandom.Below(8);
      graphJournal.Begin("Sleep(%lu)", ms);
      Sleep(ms);
      graphJournal.End(S_OK);
      break;
    }
  }
  Count();
}

HRESULT StressRig::DoStop(const char* why) {
  graphJournal.Begin("Stop() %s", why);
  const HRESULT result = filter->Stop();
  graphJournal.End(result);
  // The source stops: its thread, released from GetBuffer by the decommit, leaves the allocator.
  graphJournal.Begin("Stop(): upstream leaves the allocator");
  AcquireSRWLockExclusive(&allocatorGate);
  ReleaseSRWLockExclusive(&allocatorGate);
  graphJournal.End(S_OK);
  ledger->StopRunning();
  InterlockedIncrement(&streamGeneration);
  expectedState = State_Stopped;
  if (result != S_OK) Unexpected(&graphJournal, result);
  CheckAfterStop("after Stop");
  return result;
}

HRESULT StressRig::DoPause(const char* why) {
  graphJournal.Begin("Pause() %s from %s", why, StateName(expectedState));
  const HRESULT result = filter->Pause();
  graphJournal.End(result);
  ledger->StopRunning();
  expectedState = State_Paused;
  if (result != S_OK && result != S_FALSE) Unexpected(&graphJournal, result);
  if (context.aloneInProcess && RaisedPeriods() != 0) {
    Failed(&context.figures->periodImbalance, 1, &graphJournal,
           "timer resolution still raised %ld time(s) after a pause", RaisedPeriods());
  }
  return result;
}

HRESULT StressRig::DoRun(REFERENCE_TIME start, const char* why) {
  if (expectedState != State_Running) ledger->BeginRun();
  graphJournal.Begin("Run(%lld) %s from %s, clock %s", start, why, StateName(expectedState),
                     expectedClock ? "set" : "none");
  InterlockedExchange64(&runStart, start);
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&runClock), expectedClock);
  const HRESULT result = filter->Run(start);
  graphJournal.End(result);
  expectedState = State_Running;
  if (result != S_OK) Unexpected(&graphJournal, result);
  if (context.aloneInProcess && RaisedPeriods() != 1) {
    Failed(&context.figures->periodImbalance, 1, &graphJournal,
           "timer resolution raised %ld time(s) while running", RaisedPeriods());
  }
  return result;
}

// A stream start that makes the upstream's next sample due a little before or
// after now, as a graph that runs again after a pause would choose.
REFERENCE_TIME StressRig::ChooseStreamStart() {
  const REFERENCE_TIME jitter = graphRandom.Between(-20 * kMs, 30 * kMs);
  if (!expectedClock) return jitter;
  return ClockNow(expectedClock) - streamPosition + jitter;
}

void StressRig::DoGetState() {
  static const DWORD kTimeouts[] = {0, 1, 5, 20};
  const DWORD timeoutMs = kTimeouts[graphRandom.Below(4)];
  FILTER_STATE state = State_Stopped;
  graphJournal.Begin("GetState(%lu) expecting %s", timeoutMs, StateName(expectedState));
  const HRESULT result = filter->GetState(timeoutMs, &state);
  graphJournal.End(result);
  if (result != S_OK && result != VFW_S_STATE_INTERMEDIATE) {
    Unexpected(&graphJournal, result);
  } else if (state != expectedState) {
    Failed(&context.figures->failedChecks, 1, &graphJournal, "GetState gave %s, not %s",
           StateName(state), StateName(expectedState));
  } else if (state == State_Stopped && result != S_OK) {
    Failed(&context.figures->failedChecks, 1, &graphJournal,
           "a stopped filter reported an intermediate state");
  }
}

// A seek as a graph makes one: a running graph pauses, the source takes the
// new position, flushes downstream and starts a new segment; then the graph
// runs again with a stream start for the new position.
void StressRig::DoSeek() {
  const bool wasRunning = expectedState == State_Running;
  if (wasRunning) DoPause("for a seek");
  LONGLONG target = graphRandom.Between(0, 20000) * kMs;
  graphJournal.Begin("SetPositions(%lld, absolute)", target);
  HRESULT result = seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning);
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
  if (FlushPair(&graphJournal, 0) == S_OK) {
    InterlockedExchange64(&seekTarget, target);
    InterlockedIncrement(&seekGeneration);
    InterlockedExchange64(&streamPosition, target);
  }
  if (wasRunning) DoRun(ChooseStreamStart(), "after a seek");
}

void StressRig::DoSetSyncSource(IReferenceClock* clock, const char* why) {
  graphJournal.Begin("SetSyncSource(%s) %s while %s",
                     clock == context.firstClock    ? "first clock"
                     : clock == context.secondClock ? "second clock"
                                                    : "none",
                     why, StateName(expectedState));
  AcquireSRWLockExclusive(&clockGate);
  const HRESULT result = filter->SetSyncSource(clock);
  if (result == S_OK) expectedClock = clock;
  ReleaseSRWLockExclusive(&clockGate);
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
}

// The graph removes the filter and adds it again. EC_COMPLETE lingers in the
// sink (EventLedger::Linger), so a Notify racing with the removal is caught.
void StressRig::DoLeaveAndRejoin() {
  graphJournal.Begin("JoinFilterGraph(null) while %s", StateName(expectedState));
  HRESULT result = filter->JoinFilterGraph(nullptr, nullptr);
  ledger->Left();
  inGraph = false;
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
  const long afterLeave = ledger->Counts().afterLeave;
  Failed(&context.figures->eventsAfterLeave, afterLeave - afterLeaveReported, &graphJournal,
         "an event was still being delivered to the graph when JoinFilterGraph(null) returned");
  afterLeaveReported = afterLeave;
  const DWORD awayMs = graphRandom.Below(4);
  graphJournal.Begin("Sleep(%lu), JoinFilterGraph(graph)", awayMs);
  Sleep(awayMs);
  ledger->Joined();
  result = filter->JoinFilterGraph(ledger.Get(), L"Velostra Tacemo");
  inGraph = true;
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
}

// Right after a stop the renderer holds no sample: only the upstream thread
// may still have one it has not released yet, with its own reference alone.
void StressRig::CheckAfterStop(const char* where) {
  const SampleCounts counts = allocator->Counts();
  if (counts.sharedOut > 0) {
    Failed(&context.figures->lostSamples, counts.sharedOut, &graphJournal,
           "%ld sample(s) still referenced by the renderer %s", counts.sharedOut, where);
  }
  if (context.aloneInProcess && RaisedPeriods() != 0) {
    Failed(&context.figures->periodImbalance, 1, &graphJournal,
           "timer resolution still raised %ld time(s) %s", RaisedPeriods(), where);
  }
}

// Stopped, with the other threads quiet: every sample is back. Called after
// DoStop, whose CheckAfterStop has already counted what the stop left, so a
// sample the renderer kept is counted here once, as not back.
void StressRig::CheckAtRest(const char* where) {
  const SampleCounts counts = allocator->Counts();
  if (counts.out > 0) {
    Failed(&context.figures->lostSamples, counts.out, &graphJournal, "%ld sample(s) not back %s",
           counts.out, where);
  }
  if (counts.doubled > doubledSeen) {
    Failed(&context.figures->doubledSamples, counts.doubled - doubledSeen, &graphJournal,
           "%ld sample release(s) after the last %s", counts.doubled - doubledSeen, where);
    doubledSeen = counts.doubled;
  }
  if (counts.out == 0) allocator->Reclaim();
  FILTER_STATE state = State_Running;
  graphJournal.Begin("GetState(0) %s", where);
  const HRESULT result = filter->GetState(0, &state);
  graphJournal.End(result);
  if (result != S_OK || state != State_Stopped) {
    Failed(&context.figures->failedChecks, 1, &graphJournal, "GetState gave 0x%08lX, %s %s",
           static_cast<unsigned long>(result), StateName(state), where);
  }
}

// One stream from a pause to its EC_COMPLETE: a sample completes the pause,
// the filter runs, a second sample ends `lead` after its start, end of stream
// follows, and EC_COMPLETE must come once, at that stop time (when timed).
void StressRig::Settle(REFERENCE_TIME lead, bool timed) {
  ++context.figures->settles;
  DoSetSyncSource(context.firstClock, "to settle");
  ledger->Linger(0, 0);
  ledger->TimeWith(context.firstClock);
  DoPause("to settle");
  settleLead = lead;
  Post(&upstreamBox, Order::kSettle, 0);
  FILTER_STATE state = State_Stopped;
  graphJournal.Begin("GetState(10000) for the first sample");
  HRESULT result = filter->GetState(10000, &state);
  graphJournal.End(result);
  if (result != S_OK || state != State_Paused) {
    Failed(&context.figures->failedChecks, 1, &graphJournal,
           "a pause with a sample delivered did not complete (0x%08lX, %s)",
           static_cast<unsigned long>(result), StateName(state));
  }
  const REFERENCE_TIME start = ClockNow(context.firstClock) + 20 * kMs;
  DoRun(start, "to settle");
  AwaitDone(&upstreamBox);
  for (HRESULT delivered : settleResults) {
    if (delivered != S_OK) Unexpected(&upstreamJournal, delivered);
  }
  const REFERENCE_TIME due = start + 10 * kMs + lead;
  graphJournal.Begin("wait for EC_COMPLETE due at %lld", due);
  const bool completed = ledger->WaitForComplete(static_cast<DWORD>(lead / kMs) + 10000);
  graphJournal.End(completed ? S_OK : S_FALSE);
  if (!completed) {
    Failed(&context.figures->missingCompletes, 1, &graphJournal,
           "no EC_COMPLETE after end of stream (due %lld ms ahead)", lead / kMs);
  } else if (timed) {
    const REFERENCE_TIME offset = ledger->LastCompleteTime() - due;
    ++context.figures->timedCompletes;
    KeepLowest(&context.figures->earliestUs, offset / 10);
    KeepHighest(&context.figures->latestUs, offset / 10);
    if (offset < -kAllowedEarly) {
      Failed(&context.figures->earlyCompletes, 1, &graphJournal,
             "EC_COMPLETE %.1f ms before the last stop time", -offset / 10000.0);
    }
  }
  // A second one would come now, if at all.
  Sleep(20);
  ledger->TimeWith(nullptr);
  DoStop("after settling");
  CheckAtRest("after settling");
  ledger->Linger(kRandomLingerMs, kTimerLingerMs);
}

}  // namespace tacemo::stress
