#include "stress_figures.h"

#include <string>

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
  std::string line = "figures: operations=" + std::to_string(figures.operations.load());
  for (const FailureFigure& figure : kFailureFigures) {
    line += std::string(" ") + figure.name + "=" + std::to_string((figures.*figure.value).load());
  }
  WriteLine(out, "%s", line.c_str());
  const bool timed = figures.timedCompletes.load() > 0;
  WriteLine(out,
            "exercised: samples=%lld ec_complete=%ld (from the timer %ld) ec_errorabort=%ld "
            "settles=%ld "
            "timed_completes=%ld complete_vs_due_ms=%+.1f..%+.1f timers_armed=%ld "
            "timers_refused=%ld clock_swaps=%ld poisoned_clocks=%ld stats_reads=%ld",
            figures.samplesTaken.load(), figures.completes.load(), figures.timerCompletes.load(),
            figures.aborts.load(), figures.settles.load(), figures.timedCompletes.load(),
            timed ? figures.earliestUs.load() / 1000.0 : 0.0,
            timed ? figures.latestUs.load() / 1000.0 : 0.0, timersArmed, timersRefused,
            figures.clockSwaps.load(), figures.poisonedClocks.load(), figures.statsReads.load());
}

}  // namespace tacemo::stress
