#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace tacemo::stress {

// The totals of a stress run, added to by every renderer's threads. The first
// group (kFailureFigures) must all be 0 for the run to pass; the second says
// what was exercised.
struct StressFigures {
  std::atomic<long long> operations{0};
  std::atomic<long> hangs{0};
  std::atomic<long> crashes{0};
  std::atomic<long> lostSamples{0};        // held by the renderer after a stop, or never back
  std::atomic<long> doubledSamples{0};     // released once too often
  std::atomic<long> extraCompletes{0};     // second in a stream, or while not running
  std::atomic<long> missingCompletes{0};   // end of stream delivered, no EC_COMPLETE
  std::atomic<long> earlyCompletes{0};     // before its due time, by more than allowed
  std::atomic<long> leakedObjects{0};      // references kept after the last release
  std::atomic<long> eventsAfterLeave{0};   // Notify begun or under way after leaving the graph
  std::atomic<long> periodImbalance{0};    // timer resolution not restored, or lowered twice
  std::atomic<long> unexpectedResults{0};  // a call answered with a code it may not give
  std::atomic<long> failedChecks{0};       // a state or a completion not as it must be

  std::atomic<long long> samplesTaken{0};
  std::atomic<long> completes{0};
  std::atomic<long> timerCompletes{0};  // of them, posted by the renderer's timer
  std::atomic<long> aborts{0};
  std::atomic<long> settles{0};
  // Of the timed completions (the last settle of each renderer), in
  // microseconds relative to the due time: negative is early.
  std::atomic<long long> earliestUs{0x7FFFFFFFFFFFFFFFLL};
  std::atomic<long long> latestUs{-0x7FFFFFFFFFFFFFFFLL};
  std::atomic<long> timedCompletes{0};
  std::atomic<long> clockSwaps{0};      // by the clock thread, while the others run
  std::atomic<long> poisonedClocks{0};  // of them, to a clock freed by its last Release
  std::atomic<long> statsReads{0};      // GetStats and GetStatParam from the statistics thread

  // The sum of the figures that must be 0 (kFailureFigures).
  long Failures() const;
};

// One figure that must be 0 for a run to pass, with the name the figures line
// prints it under.
struct FailureFigure {
  const char* name;
  std::atomic<long> StressFigures::*value;
};

// The figures that must be 0, in the order of the figures line: the one list
// that both the pass verdict and the line read.
inline constexpr FailureFigure kFailureFigures[] = {
    {"hangs", &StressFigures::hangs},
    {"crashes", &StressFigures::crashes},
    {"lost_samples", &StressFigures::lostSamples},
    {"doubled_samples", &StressFigures::doubledSamples},
    {"extra_complete", &StressFigures::extraCompletes},
    {"missing_complete", &StressFigures::missingCompletes},
    {"early_complete", &StressFigures::earlyCompletes},
    {"leaked_objects", &StressFigures::leakedObjects},
    {"events_after_leave", &StressFigures::eventsAfterLeave},
    {"period_imbalance", &StressFigures::periodImbalance},
    {"unexpected_results", &StressFigures::unexpectedResults},
    {"failed_checks", &StressFigures::failedChecks},
};

inline long StressFigures::Failures() const {
  long total = 0;
  for (const FailureFigure& figure : kFailureFigures) total += (this->*figure.value).load();
  return total;
}

void KeepLowest(std::atomic<long long>* value, long long candidate);
void KeepHighest(std::atomic<long long>* value, long long candidate);

// The report of a run: what the program was asked and its figures, taken
// from StressFigures once, then printed as lines and as JSON.
struct StressReport {
  std::string arch;  // "x64" or "x86"
  ULONGLONG seed = 0;
  ULONG operationsPerRenderer = 0;
  ULONG renderers = 0;
  long long operations = 0;
  // The figures that must be 0, named and ordered as kFailureFigures.
  std::vector<std::pair<std::string, long>> failures;
  struct Exercised {
    long long samples = 0;
    long completes = 0;
    long timerCompletes = 0;
    long aborts = 0;
    long settles = 0;
    long timedCompletes = 0;
    // Of the timed completions, relative to the due time; 0 when there were none.
    double earliestVsDueMs = 0;
    double latestVsDueMs = 0;
    long timersArmed = 0;
    long timersRefused = 0;
    long clockSwaps = 0;
    long poisonedClocks = 0;
    long statsReads = 0;
  } exercised;
};

StressReport MakeReport(const StressFigures& figures, long timersArmed, long timersRefused);

// The lines a reader looks at: "figures: name=value ..." (the ones that must
// be 0) and "exercised: name=value ...", which ./tacemo stress shows.
void PrintFigures(HANDLE out, const StressReport& report);

// The report as one line of JSON (stress_json.cpp), the figures under the
// names of the figures line.
std::string StressReportJson(const StressReport& report);

// "report: " and StressReportJson: the line ./tacemo stress reads.
void PrintReportJson(HANDLE out, const StressReport& report);

}  // namespace tacemo::stress
