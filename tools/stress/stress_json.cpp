// The stress report's JSON, the one file of the program that includes the
// JSON library (it is slow to compile).
#include <nlohmann/json.hpp>

#include "stress_figures.h"

namespace tacemo::stress {

// Turns a finished StressReport into JSON text, returned as one string. The failure figures are
// gathered first, behind the operation count, then moved into the outer object. The ordered JSON
// type keeps members in insertion order, so the order of the code below is the order of the
// output.
std::string StressReportJson(const StressReport& report) {
  using Json = nlohmann::ordered_json;
  Json figures = {{"operations", report.operations}};
  // A failure named "operations" would overwrite the count set above, because indexing by an
  // existing name replaces its value.
  for (const auto& [name, value] : report.failures) figures[name] = value;
  const StressReport::Exercised& exercised = report.exercised;
  const Json json = {{"arch", report.arch},
                     {"seed", report.seed},
                     {"operationsPerRenderer", report.operationsPerRenderer},
                     {"renderers", report.renderers},
                     {"figures", std::move(figures)},
                     {"exercised",
                      {{"samples", exercised.samples},
                       {"ec_complete", exercised.completes},
                       {"ec_complete_from_timer", exercised.timerCompletes},
                       {"ec_errorabort", exercised.aborts},
                       {"settles", exercised.settles},
                       {"timed_completes", exercised.timedCompletes},
                       {"complete_vs_due_ms", {exercised.earliestVsDueMs, exercised.latestVsDueMs}},
                       {"timers_armed", exercised.timersArmed},
                       {"timers_refused", exercised.timersRefused},
                       {"clock_swaps", exercised.clockSwaps},
                       {"poisoned_clocks", exercised.poisonedClocks},
                       {"stats_reads", exercised.statsReads}}}};
  // Without an indent argument the text has no line breaks. Strings that are not valid UTF-8 make
  // dump throw.
  return json.dump();
}

}  // namespace tacemo::stress
