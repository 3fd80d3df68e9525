#include "stress_figures.h"

#include "op_journal.h"

namespace tacemo::stress {

void KeepLowest(std::atomic<long long>* value, long long candidate) {
  long long seen = value->load();
  while (candidate < seen && !value->compare_exchange_weak(seen, candidate)) {
  }
}

void KeepHighest(std::atomic<long long>* value, long long candidate) {
  long long seen = value->load();
  while (candidate > seen && !value->compare_exchange_weak(seen, candidate)) {
  }
}

void PrintFigures(HANDLE out, const StressFigures& figures, long timersArmed, long timersRefused) {
  WriteLine(out,
            "figures: operations=%lld hangs=%ld crashes=%ld lost_samples=%ld "
            "doubled_samples=%ld extra_complete=%ld missing_complete=%ld early_complete=%ld "
            "leaked_objects=%ld events_after_leave=%ld period_imbalance=%ld "
            "unexpected_results=%ld failed_checks=%ld",
            figures.operations.load(), figures.hangs.load(), figures.crashes.load(),
            figures.lostSamples.load(), figures.doubledSamples.load(),
            figures.extraCompletes.load(), figures.missingCompletes.load(),
            figures.earlyCompletes.load(), figures.leakedObjects.load(),
            figures.eventsAfterLeave.load(), figures.periodImbalance.load(),
            figures.unexpectedResults.load(), figures.failedChecks.load());
  const bool timed = figures.timedCompletes.load() > 0;
  WriteLine(out,
            "exercised: samples=%lld ec_complete=%ld (from the timer %ld) ec_errorabort=%ld "
            "settles=%ld "
            "timed_completes=%ld complete_vs_due_ms=%+.1f..%+.1f timers_armed=%ld "
            "timers_refused=%ld",
            figures.samplesTaken.load(), figures.completes.load(), figures.timerCompletes.load(),
            figures.aborts.load(), figures.settles.load(), figures.timedCompletes.load(),
            timed ? figures.earliestUs.load() / 1000.0 : 0.0,
            timed ? figures.latestUs.load() / 1000.0 : 0.0, timersArmed, timersRefused);
}

}  // namespace tacemo::stress
