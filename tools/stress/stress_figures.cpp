/*
 * Turns the shared atomic totals into a plain report and prints it as text lines and as JSON.
 * MakeReport loads each total once, so both outputs show the same numbers even while threads still
 * add to them. The loads are separate, so totals taken during a run may stem from slightly
 * different moments.
 */
#include "stress_figures.h"

#include <string>

#include "op_journal.h"

namespace tacemo::stress {

void KeepLowest(std::atomic<long long>* value, long long candidate) {
  long long seen = value->load();
  // A failed exchange reloads seen, and the comparison runs again. With 50 stored and 30 offered,
  // another thread storing 20 first ends the loop and 20 stays.
  while (candidate < seen && !value->compare_exchange_weak(seen, candidate)) {
  }
}

void KeepHighest(std::atomic<long long>* value, long long candidate) {
  long long seen = value->load();
  while (candidate > seen && !value->compare_exchange_weak(seen, candidate)) {
  }
}

// Leaves seed, operationsPerRenderer and renderers at 0 for the caller to fill in.
StressReport MakeReport(const StressFigures& figures, long timersArmed, long timersRefused) {
  StressReport report;
  report.arch = sizeof(void*) == 8 ? "x64" : "x86";
  report.operations = figures.operations.load();
  for (const FailureFigure& figure : kFailureFigures) {
    report.failures.emplace_back(figure.name, (figures.*figure.value).load());
  }
  StressReport::Exercised& exercised = report.exercised;
  exercised.samples = figures.samplesTaken.load();
  exercised.completes = figures.completes.load();
  exercised.timerCompletes = figures.timerCompletes.load();
  exercised.aborts = figures.aborts.load();
  exercised.settles = figures.settles.load();
  exercised.timedCompletes = figures.timedCompletes.load();
  // Without a timed completion the extremes still hold their huge starting values, so the report
  // keeps 0. Otherwise -1500 microseconds becomes -1.5 ms, which is early.
  if (exercised.timedCompletes > 0) {
    exercised.earliestVsDueMs = figures.earliestUs.load() / 1000.0;
    exercised.latestVsDueMs = figures.latestUs.load() / 1000.0;
  }
  exercised.timersArmed = timersArmed;
  exercised.timersRefused = timersRefused;
  exercised.clockSwaps = figures.clockSwaps.load();
  exercised.poisonedClocks = figures.poisonedClocks.load();
  exercised.statsReads = figures.statsReads.load();
  return report;
}

void PrintFigures(HANDLE out, const StressReport& report) {
  std::string line = "figures: operations=" + std::to_string(report.operations);
  for (const auto& [name, value] : report.failures) {
    line += " " + name + "=" + std::to_string(value);
  }
  WriteLine(out, "%s", line.c_str());
  const StressReport::Exercised& exercised = report.exercised;
  WriteLine(out,
            "exercised: samples=%lld ec_complete=%ld (from the timer %ld) ec_errorabort=%ld "
            "settles=%ld "
            "timed_completes=%ld complete_vs_due_ms=%+.1f..%+.1f timers_armed=%ld "
            "timers_refused=%ld clock_swaps=%ld poisoned_clocks=%ld stats_reads=%ld",
            exercised.samples, exercised.completes, exercised.timerCompletes, exercised.aborts,
            exercised.settles, exercised.timedCompletes, exercised.earliestVsDueMs,
            exercised.latestVsDueMs, exercised.timersArmed, exercised.timersRefused,
            exercised.clockSwaps, exercised.poisonedClocks, exercised.statsReads);
}

void PrintReportJson(HANDLE out, const StressReport& report) {
  // WriteText has no length limit, whereas WriteLine would cut a long report and leave broken
  // JSON.
  WriteText(out, "report: " + StressReportJson(report));
}

}  // namespace tacemo::stress
