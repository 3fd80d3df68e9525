#pragma once

#include <windows.h>

#include "graph_facts.h"
#include "play_graph.h"
#include "play_status.h"
#include "stopwatch.h"

namespace tacemo::play {

// Plays a built graph: seeks and sets the rate, then runs every pass to
// EC_COMPLETE, pausing where the plan says, reading each renderer's figures
// after each pass, and waiting on the graph's events, the deadline and the
// interruption (graph_run.cpp).
class GraphRunner {
 public:
  GraphRunner(PlayGraph* graph, const Stopwatch* stopwatch) : graph(graph), stopwatch(stopwatch) {}
  GraphRunner(const GraphRunner&) = delete;
  GraphRunner& operator=(const GraphRunner&) = delete;

  // Makes the waits of Play also return when this event is signalled, and
  // the run then end with ExitCode::kInterrupted. Not owned.
  void SetInterruption(HANDLE event) { interruption = event; }
  // For the tests: each pass runs with its stream time starting this long in
  // the past (IMediaFilter::Run with an earlier start), as if the pipeline had
  // started late, so that the first samples reach the renderer after their
  // due time.
  void SetTestStartLate(REFERENCE_TIME late) { testStartLate = late; }
  // Seeks and sets the rate before the first run.
  PlayStatus Prepare(const PlayPlan& plan);
  // The rate the graph reports after Prepare: a source may take a rate and
  // still stream at its own.
  double ReportedRate() const { return reportedRate; }
  // Runs every pass to EC_COMPLETE, or until an error event or the deadline.
  PlayStatus Play(const PlayPlan& plan, PlayObserver* observer, PlayRecord* record);

 private:
  PlayStatus Seek(const PlayPlan& plan);
  REFERENCE_TIME CurrentPosition(REFERENCE_TIME fallback);
  // Without a clock: the furthest stop time any renderer has rendered, which
  // is where the stream really is.
  REFERENCE_TIME RenderedPosition(const PlayPlan& plan, REFERENCE_TIME fallback);
  // Waits up to timeoutMs for a graph event or the interruption, keeping
  // messages flowing.
  void WaitForEvent(DWORD timeoutMs);
  bool Interrupted() const;
  HRESULT Run();
  PlayStatus InterruptedAt(const PlayPlan& plan, REFERENCE_TIME position);
  // Takes every queued event; tells which of them ended the pass or the run.
  PlayStatus DrainEvents(PlayRecord* record, bool* completed);
  PlayStatus PauseAndHold(const PlayPlan& plan, PlayObserver* observer, PlayRecord* record,
                          bool* completed);
  // Adds what each renderer consumed in the pass that just ended.
  void ReadFigures(PlayRecord* record);

  PlayGraph* const graph;            // not owned
  const Stopwatch* const stopwatch;  // not owned
  HANDLE interruption = nullptr;     // not owned
  REFERENCE_TIME testStartLate = 0;
  bool noClock = false;  // from the plan Prepare was given
  double reportedRate = 1.0;
};

}  // namespace tacemo::play
