// The operations of the flushing, clock and statistics threads.
#include "doubles/poisoned_clock.h"
#include "stress_rig.h"
#include "stress_rig_shared.h"

namespace tacemo::stress {

using Microsoft::WRL::ComPtr;

// The flushing thread --------------------------------------------------------

// In a calm round a flush comes only once a stream has ended and its
// EC_COMPLETE has had time to arrive, as a player that loops seeks back.
bool StressRig::CalmStreamOver() {
  const LONG ended = endOfStreamAcceptedMs;
  return ended != 0 && GetTickCount() - static_cast<DWORD>(ended) > kCalmLoopMs;
}

void StressRig::FlushOperation() {
  if (calmRound ? CalmStreamOver() : flushRandom.Percent(45)) {
    FlushPair(&flushJournal, flushRandom.Below(4));
  } else {
    const DWORD ms = 1 + flushRandom.Below(12);
    flushJournal.Begin("Sleep(%lu)", ms);
    Sleep(ms);
    flushJournal.End(S_OK);
  }
  Count();
}

HRESULT StressRig::FlushPair(OpJournal* journal, DWORD holdMs) {
  journal->Begin("BeginFlush");
  HRESULT result = inputPin->BeginFlush();
  journal->End(result);
  // What follows belongs to another stream, even if this flush failed.
  ledger->NewStream();
  InterlockedIncrement(&streamGeneration);
  if (result != S_OK) Unexpected(journal, result);
  if (holdMs) Sleep(holdMs);
  journal->Begin("EndFlush");
  const HRESULT ended = inputPin->EndFlush();
  journal->End(ended);
  if (ended != S_OK) Unexpected(journal, ended);
  return result != S_OK ? result : ended;
}

// The clock thread ------------------------------------------------------------

// A new clock over the graph thread's choice, most often poisoned, released by
// this thread as soon as the filter has it: the filter's reference is then the
// last, and a use of the clock after the filter lets it go faults. With no
// clock chosen, none is set again.
void StressRig::ClockOperation() {
  AcquireSRWLockExclusive(&clockGate);
  IReferenceClock* const chosen = expectedClock;
  ComPtr<IReferenceClock> clock;
  HRESULT result = S_OK;
  const bool poisoned = chosen && clockRandom.Percent(80);
  if (poisoned) {
    result = testing::PoisonedClock::Create(chosen, &clock);
  } else {
    clock = chosen;
  }
  clockJournal.Begin("SetSyncSource(%s) while %s",
                     !chosen    ? "none"
                     : poisoned ? "poisoned clock"
                                : (chosen == context.firstClock ? "first clock" : "second clock"),
                     StateName(expectedState));
  if (SUCCEEDED(result)) result = filter->SetSyncSource(clock.Get());
  clock.Reset();
  ReleaseSRWLockExclusive(&clockGate);
  clockJournal.End(result);
  if (result != S_OK) {
    Unexpected(&clockJournal, result);
    return;
  }
  ++context.figures->clockSwaps;
  if (poisoned) ++context.figures->poisonedClocks;
  const DWORD ms = clockRandom.Below(3);
  if (ms) Sleep(ms);
}

// The statistics thread ---------------------------------------------------------

void StressRig::StatsOperation() {
  statsJournal.Begin("GetStats");
  TACEMO_RENDERER_STATS read = {};
  read.size = sizeof(read);
  HRESULT result = stats->GetStats(&read);
  statsJournal.End(result);
  if (result != S_OK || read.size != sizeof(read)) {
    Unexpected(&statsJournal, result != S_OK ? result : E_UNEXPECTED);
    return;
  }
  ++context.figures->statsReads;
  // Those the renderer keeps answer S_OK; the slave-mode ones and the rest
  // E_NOTIMPL.
  static const struct {
    DWORD param;
    HRESULT wanted;
  } kParams[] = {
      {AM_AUDREND_STAT_PARAM_BREAK_COUNT, S_OK},     {AM_AUDREND_STAT_PARAM_SILENCE_DUR, S_OK},
      {AM_AUDREND_STAT_PARAM_LAST_BUFFER_DUR, S_OK}, {AM_AUDREND_STAT_PARAM_DISCONTINUITIES, S_OK},
      {AM_AUDREND_STAT_PARAM_JITTER, E_NOTIMPL},
  };
  const auto& pick = kParams[statsRandom.Below(sizeof(kParams) / sizeof(kParams[0]))];
  statsJournal.Begin("GetStatParam(%lu)", pick.param);
  DWORD first = 0, second = 0;
  result = audioStats->GetStatParam(pick.param, &first, &second);
  statsJournal.End(result);
  if (result != pick.wanted) {
    Unexpected(&statsJournal, result);
    return;
  }
  ++context.figures->statsReads;
  const DWORD ms = statsRandom.Below(3);
  if (ms) Sleep(ms);
}

}  // namespace tacemo::stress
