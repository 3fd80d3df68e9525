// Running the graph: seeking, each pass to EC_COMPLETE with its waits, the
// pause, and the figures read after each pass.
#include <windows.h>

#include <dshow.h>  // amvideo.h's IQualProp, which needs strmif.h first
#include <vfwmsgs.h>

#include <algorithm>
#include <cmath>

#include "graph_runner.h"
#include "object/result.h"
#include "play_time.h"

namespace tacemo::play {

using Microsoft::WRL::ComPtr;

namespace {

// PauseAndHold waits for a pause in slices of this length, so an interruption or a passed deadline
// is noticed between two slices instead of after one long wait.
constexpr DWORD kStateWaitMs = 50;

// Counts add up over passes; the lateness percentiles cannot, so the worst
// pass's stand.
void AddStats(TACEMO_RENDERER_STATS* total, const TACEMO_RENDERER_STATS& pass) {
  // A PathRecord's total starts zeroed, so a size of zero means that no pass has been added to it
  // yet.
  const bool first = total->size == 0;
  total->size = pass.size;
  total->samplesReceived += pass.samplesReceived;
  total->samplesRendered += pass.samplesRendered;
  total->samplesDropped += pass.samplesDropped;
  total->bytesConsumed += pass.bytesConsumed;
  total->mediaTimeCovered += pass.mediaTimeCovered;
  if (first) total->firstStartTime = pass.firstStartTime;
  total->lastStopTime = pass.lastStopTime;
  total->lateSamples += pass.lateSamples;
  // Two passes with a figure of 2 and 5 leave 5 here, not 7.
  total->latenessP50 = std::max(total->latenessP50, pass.latenessP50);
  total->latenessP99 = std::max(total->latenessP99, pass.latenessP99);
  total->latenessMax = std::max(total->latenessMax, pass.latenessMax);
  total->lateArrivals += pass.lateArrivals;
  total->lateArrivalTotal += pass.lateArrivalTotal;
  total->gaps += pass.gaps;
  total->gapTotal += pass.gapTotal;
  total->overlaps += pass.overlaps;
  total->overlapTotal += pass.overlapTotal;
  total->discontinuities += pass.discontinuities;
  total->mediaTypeChanges += pass.mediaTypeChanges;
  total->completeCount += pass.completeCount;
  total->completeDelay = std::max(total->completeDelay, pass.completeDelay);
  // A pass whose structure is too small to carry this member adds nothing, and the total keeps
  // what it had.
  if (HasUnscheduled(pass)) total->samplesUnscheduled += pass.samplesUnscheduled;
}

// The events that make DrainEvents fail the run. The two still-playing codes count as well,
// although the graph itself goes on; other codes are only recorded.
bool IsErrorEvent(long code) {
  switch (code) {
    case EC_ERRORABORT:
    case EC_ERRORABORTEX:
    case EC_USERABORT:
    case EC_STREAM_ERROR_STOPPED:
    case EC_STREAM_ERROR_STILLPLAYING:
    case EC_ERROR_STILLPLAYING:
    case EC_FILE_CLOSED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Does nothing unless the plan asks for a seek. Play sets that flag on a copy of the plan for the
// later passes, which have to go back to the start in any case.
PlayStatus GraphRunner::Seek(const PlayPlan& plan) {
  if (!plan.seek) return PlayStatus::Success();
  // SetPositions takes pointers to values it may write, so it gets copies and the plan stays as it
  // was.
  LONGLONG start = plan.start;
  LONGLONG stop = plan.stop;
  // No stop for media without a duration: it ends where the source ends.
  const HRESULT hr = graph->seeking->SetPositions(
      &start, AM_SEEKING_AbsolutePositioning, &stop,
      stop > 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph cannot seek to " +
                                                    FormatSeconds(ToSeconds(plan.start)) + L" .. " +
                                                    FormatSeconds(ToSeconds(plan.stop)) + L" (" +
                                                    DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

// Has to come before Play: it sets noClock, which Run and the position reading depend on, and for
// a rate other than 1.0 the reportedRate that Play divides by.
PlayStatus GraphRunner::Prepare(const PlayPlan& plan) {
  noClock = plan.fast;
  PlayStatus status = Seek(plan);
  if (!status.Ok()) return status;
  if (plan.rate != 1.0) {
    const HRESULT hr = graph->seeking->SetRate(plan.rate);
    if (FAILED(hr)) {
      wchar_t rate[32];
      swprintf(rate, sizeof(rate) / sizeof(rate[0]), L"%g", plan.rate);
      return PlayStatus::Fail(ExitCode::kFailure, std::wstring(L"the upstream filter does not "
                                                               L"support rate ") +
                                                      rate + L" (" + DescribeResult(hr) + L")");
    }
    // The graph may run at another rate than the one it accepted, so its own answer is kept; the
    // requested rate stands in only when it gives none.
    if (FAILED(graph->seeking->GetRate(&reportedRate))) reportedRate = plan.rate;
  }
  return PlayStatus::Success();
}

// Callers in the loops pass the last position they know, so a failed query leaves the position
// where it was rather than sending it back to zero.
REFERENCE_TIME GraphRunner::CurrentPosition(REFERENCE_TIME fallback) {
  LONGLONG position = 0;
  return SUCCEEDED(graph->seeking->GetCurrentPosition(&position)) ? position : fallback;
}

// The position for a run without a clock, taken from what the renderers have consumed. Renderers
// without statistics are passed over, and the fallback is returned when none has them.
REFERENCE_TIME GraphRunner::RenderedPosition(const PlayPlan& plan, REFERENCE_TIME fallback) {
  std::optional<REFERENCE_TIME> furthest;
  for (const ComPtr<IBaseFilter>& renderer : graph->renderers) {
    ComPtr<ITacemoRendererStats> statistics;
    TACEMO_RENDERER_STATS stats = {};
    stats.size = sizeof(stats);
    if (FAILED(renderer.As(&statistics)) || FAILED(statistics->GetStats(&stats))) continue;
    // Sample times count from the start of the segment the seek began.
    const REFERENCE_TIME at = plan.start + stats.lastStopTime;
    // The renderer that got furthest decides: with a start of 10 s and last stop times of 2.5 s
    // and 3 s, the position is 13 s.
    furthest = furthest ? std::max(*furthest, at) : at;
  }
  return furthest.value_or(fallback);
}

HRESULT GraphRunner::Run() {
  if (noClock) {
    // Before every pass, so that each runs unclocked whatever clock the graph
    // manager may have chosen since.
    ComPtr<IMediaFilter> filter;
    RETURN_IF_FAILED(graph->builder.As(&filter));
    RETURN_IF_FAILED(filter->SetSyncSource(nullptr));
    return graph->control->Run();
  }
  // Zero is the ordinary start, where the graph manager chooses the clock and the start time
  // itself.
  if (testStartLate == 0) return graph->control->Run();
  ComPtr<IMediaFilter> filter;
  ComPtr<IFilterGraph> filterGraph;
  RETURN_IF_FAILED(graph->builder.As(&filter));
  RETURN_IF_FAILED(graph->builder.As(&filterGraph));
  ComPtr<IReferenceClock> clock;
  RETURN_IF_FAILED(filter->GetSyncSource(&clock));
  // The graph manager normally picks a clock when it starts to run, but the start time below is
  // reckoned from that clock, so one has to be chosen now.
  if (!clock) {
    RETURN_IF_FAILED(filterGraph->SetDefaultSyncSource());
    RETURN_IF_FAILED(filter->GetSyncSource(&clock));
  }
  if (!clock) return E_UNEXPECTED;
  REFERENCE_TIME now = 0;
  RETURN_IF_FAILED(clock->GetTime(&now));
  // The start time lies in the past by testStartLate. With 5,000,000 units of 100 ns, a sample
  // stamped 0 was due half a second ago when the graph starts.
  return filter->Run(now - testStartLate);
}

// Polls without waiting; a null handle means the run cannot be interrupted. The handle must stay
// signalled once set, because WaitForEvent also waits on it and does not report which handle woke
// it.
bool GraphRunner::Interrupted() const {
  return interruption != nullptr && WaitForSingleObject(interruption, 0) == WAIT_OBJECT_0;
}

PlayStatus GraphRunner::InterruptedAt(const PlayPlan& plan, REFERENCE_TIME position) {
  return PlayStatus::Fail(ExitCode::kInterrupted, L"interrupted at " +
                                                      FormatSeconds(ToSeconds(position)) + L" of " +
                                                      FormatSeconds(ToSeconds(plan.stop)));
}

// Returns without saying why, so callers go round their loop and check events, interruption and
// deadline again. Window messages are dispatched meanwhile, which keeps windows and COM calls on
// this thread working.
void GraphRunner::WaitForEvent(DWORD timeoutMs) {
  OAEVENT eventHandle = 0;
  HANDLE handles[2] = {};
  DWORD count = 0;
  if (SUCCEEDED(graph->events->GetEventHandle(&eventHandle)) && eventHandle != 0) {
    handles[count++] = reinterpret_cast<HANDLE>(eventHandle);
  }
  if (interruption != nullptr) handles[count++] = interruption;
  // The end is fixed once, so a stream of window messages cannot keep extending the time-out.
  const double until = stopwatch->Seconds() + timeoutMs / 1000.0;
  for (;;) {
    const double left = until - stopwatch->Seconds();
    if (left <= 0) return;
    const DWORD result = MsgWaitForMultipleObjects(
        count, handles, FALSE, static_cast<DWORD>(std::ceil(left * 1000)), QS_ALLINPUT);
    // With both handles present count is 2: results 0 and 1 are the handles and 2 means a message
    // came. Only the last keeps the loop going.
    if (result != WAIT_OBJECT_0 + count) return;  // the event, the time-out or a failure
    MSG message;
    // The queue is emptied before the next wait, which wakes only for input that arrived after the
    // queue was last looked at.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// Takes what is queued without waiting. The first error becomes the status, but the events after
// it are still recorded and freed. The completed flag is only ever set here, so Play clears it at
// the start of a pass.
PlayStatus GraphRunner::DrainEvents(PlayRecord* record, bool* completed) {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  PlayStatus status = PlayStatus::Success();
  while (graph->events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    record->events.push_back({code, param1, stopwatch->Seconds()});
    const bool isError = IsErrorEvent(code);
    std::wstring detail;
    // For the other error events param1 is an HRESULT; for these two it is not, so it must not be
    // described as one.
    if (isError && code != EC_USERABORT && code != EC_FILE_CLOSED) {
      detail = L" (" + DescribeResult(static_cast<HRESULT>(param1)) + L")";
    }
    // The detail text is made before this call. The record keeps param1 as a bare value, so one
    // that pointed to event data must not be followed later.
    graph->events->FreeEventParams(code, param1, param2);
    if (code == EC_COMPLETE) *completed = true;
    if (isError && status.Ok()) {
      // EventName gives null for a code it does not know, which a wstring cannot be built from: a
      // code added to IsErrorEvent needs a name there too.
      status = PlayStatus::Fail(ExitCode::kErrorEvent,
                                std::wstring(EventName(code)) + L" from the graph" + detail);
    }
  }
  return status;
}

// Needs plan.pauseAt to be set. Events are drained during the hold, so an EC_COMPLETE that arrives
// then still reaches Play through completed.
PlayStatus GraphRunner::PauseAndHold(const PlayPlan& plan, PlayObserver* observer,
                                     PlayRecord* record, bool* completed) {
  PauseRecord& pause = record->pause;
  pause.requestedAt = *plan.pauseAt;
  const double began = stopwatch->Seconds();
  HRESULT hr = graph->control->Pause();
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure,
                            L"the graph does not pause (" + DescribeResult(hr) + L")");
  }
  // A pause completes once the renderer holds a sample again.
  OAFilterState state = State_Stopped;
  for (;;) {
    hr = graph->control->GetState(kStateWaitMs, &state);
    if (hr == S_OK) break;
    // Only S_OK ends the wait well. Other success codes, such as VFW_S_CANT_CUE from a source that
    // delivers nothing while paused, count as failure too.
    if (hr != VFW_S_STATE_INTERMEDIATE) {
      return PlayStatus::Fail(ExitCode::kFailure,
                              L"the pause does not complete (" + DescribeResult(hr) + L")");
    }
    if (Interrupted()) return InterruptedAt(plan, CurrentPosition(*plan.pauseAt));
    if (plan.deadlineSeconds && stopwatch->Seconds() >= *plan.deadlineSeconds) {
      return PlayStatus::Fail(ExitCode::kTimeout, L"timed out waiting for the pause to complete");
    }
  }
  pause.completeMs = (stopwatch->Seconds() - began) * 1000;
  pause.positionBefore = CurrentPosition(0);

  // The hold counts from the Pause request: a 2 s pause that took 0.3 s to complete is held for
  // 1.7 s more. If completing took longer than the hold, the graph resumes at once.
  const double resumeAt = began + plan.pauseSeconds;
  Progress progress;
  progress.position = pause.positionBefore;
  progress.duration = plan.duration;
  progress.passes = plan.loops;
  progress.paused = true;
  for (;;) {
    const double now = stopwatch->Seconds();
    if (now >= resumeAt) break;
    if (Interrupted()) return InterruptedAt(plan, pause.positionBefore);
    if (plan.deadlineSeconds && now >= *plan.deadlineSeconds) {
      return PlayStatus::Fail(ExitCode::kTimeout, L"timed out while paused");
    }
    // The bar keeps moving its clock and says that the graph is paused.
    progress.elapsedSeconds = now - record->runBeganSeconds;
    observer->OnProgress(progress);
    const double wake = std::min(resumeAt, now + observer->ProgressIntervalMs() / 1000.0);
    WaitForEvent(static_cast<DWORD>(std::ceil((wake - now) * 1000)));
    PlayStatus status = DrainEvents(record, completed);
    if (!status.Ok()) return status;
  }
  // Read before the graph runs again, or the comparison with positionBefore would include time
  // played.
  pause.positionAfter = CurrentPosition(pause.positionBefore);
  // Calls the graph directly, not this class's Run, so the testStartLate offset is not applied a
  // second time.
  hr = graph->control->Run();
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph does not run again after the pause (" +
                                                    DescribeResult(hr) + L")");
  }
  pause.pausedSeconds = stopwatch->Seconds() - began;
  // Set only after the graph has resumed. Play relies on it to pause once and to add the paused
  // time to the expected time.
  pause.done = true;

  wchar_t line[160];
  swprintf(line, sizeof(line) / sizeof(line[0]),
           L"paused at %.3f s for %.3f s (completed in %.1f ms), position ",
           ToSeconds(pause.positionBefore), pause.pausedSeconds, pause.completeMs);
  observer->OnNote(line + (PositionHeld(pause)
                               ? std::wstring(L"held")
                               : L"moved to " + FormatSeconds(ToSeconds(pause.positionAfter))));
  return PlayStatus::Success();
}

// Expects Prepare to have succeeded. A pass that started is recorded with its figures even when it
// fails, times out or is interrupted; one whose seek or start fails leaves no record. The graph is
// not stopped after the last pass.
PlayStatus GraphRunner::Play(const PlayPlan& plan, PlayObserver* observer, PlayRecord* record) {
  const double runBegan = stopwatch->Seconds();
  record->runBeganSeconds = runBegan;
  // At the rate the graph runs at, which a source may not change when asked.
  const double passMediaSeconds = ToSeconds(plan.stop - plan.start) / reportedRate;
  PlayStatus status = PlayStatus::Success();
  Progress progress;
  progress.duration = plan.duration;
  progress.passes = plan.loops;

  for (int pass = 1; pass <= plan.loops && status.Ok(); ++pass) {
    if (pass > 1) {
      // Stop, seek back and run again: the same path as the first pass.
      graph->control->Stop();
      graph->running = false;
      PlayPlan again = plan;
      again.seek = true;
      status = Seek(again);
      if (!status.Ok()) break;
    }
    PassRecord passRecord;
    const double passBegan = stopwatch->Seconds();
    const HRESULT hr = Run();
    if (FAILED(hr)) {
      status = PlayStatus::Fail(ExitCode::kFailure,
                                L"the graph does not run (" + DescribeResult(hr) + L")");
      break;
    }
    graph->running = true;
    bool completed = false;
    double nextProgress = passBegan;
    REFERENCE_TIME position = plan.start;
    while (status.Ok() && !completed) {
      // Events come first, so an EC_COMPLETE already queued wins over an interruption or deadline
      // found in the same turn.
      status = DrainEvents(record, &completed);
      if (!status.Ok() || completed) break;
      const double now = stopwatch->Seconds();
      // The graph's position comes from its clock and runs past the stop
      // until EC_COMPLETE arrives.
      position = noClock ? RenderedPosition(plan, position) : CurrentPosition(position);
      if (plan.stop > 0) position = std::min(position, plan.stop);
      if (Interrupted()) {
        status = InterruptedAt(plan, position);
        break;
      }
      if (plan.deadlineSeconds && now >= *plan.deadlineSeconds) {
        status = PlayStatus::Fail(ExitCode::kTimeout,
                                  L"timed out after " + FormatSeconds(now) + L" at position " +
                                      FormatSeconds(ToSeconds(position)) + L": no EC_COMPLETE");
        break;
      }
      if (pass == 1 && plan.pauseAt && !record->pause.done && position >= *plan.pauseAt) {
        status = PauseAndHold(plan, observer, record, &completed);
        // Goes back to the loop's condition, because the pause may have failed or seen the end,
        // and the time and position read above are out of date.
        continue;
      }
      if (now >= nextProgress) {
        progress.position = position;
        progress.elapsedSeconds = now - runBegan;
        progress.pass = pass;
        observer->OnProgress(progress);
        nextProgress = now + observer->ProgressIntervalMs() / 1000.0;
      }
      // Wake for the next progress update, the pause point or the deadline,
      // whichever is first; an event wakes the wait at once.
      double wake = nextProgress;
      if (pass == 1 && plan.pauseAt && !record->pause.done) {
        // Media time left is turned into clock time: with the pause point at 10 s, the position at
        // 8 s and a rate of 2, the wait is 1 s.
        wake = std::min(wake, now + ToSeconds(*plan.pauseAt - position) / reportedRate);
      }
      if (plan.deadlineSeconds) wake = std::min(wake, *plan.deadlineSeconds);
      // At least 1 ms, so a moment already past does not make the loop spin; at most a second, so
      // the position is checked again even when the estimate is far off.
      WaitForEvent(static_cast<DWORD>(std::clamp((wake - now) * 1000, 1.0, 1000.0)));
    }
    passRecord.clockSeconds = stopwatch->Seconds() - passBegan;
    passRecord.completed = completed;
    passRecord.clocked = !noClock;
    passRecord.played =
        completed ? plan.stop - plan.start : std::max<REFERENCE_TIME>(0, position - plan.start);
    // A 10 s range at rate 2 is expected to take 5 s, or 8 s when the first pass was also paused
    // for 3 s.
    passRecord.expectedSeconds =
        passMediaSeconds + (pass == 1 && record->pause.done ? record->pause.pausedSeconds : 0);
    record->passes.push_back(passRecord);
    // Must come before the next pass stops the graph, which restarts the renderers' counters.
    ReadFigures(record);
    if (completed) {
      // The last position read usually falls short of the stop, so the display is brought to the
      // end explicitly.
      progress.position = plan.stop;
      progress.elapsedSeconds = stopwatch->Seconds() - runBegan;
      progress.pass = pass;
      observer->OnProgress(progress);
    }
  }
  record->clockSeconds = stopwatch->Seconds() - runBegan;

  return status;
}

// Called once per pass, since each call adds the renderers' current counters to the totals. Entry
// i of paths belongs to renderer i.
void GraphRunner::ReadFigures(PlayRecord* record) {
  const bool first = record->paths.empty();
  if (first) record->paths.resize(graph->renderers.size());
  for (size_t i = 0; i < graph->renderers.size(); ++i) {
    IBaseFilter* renderer = graph->renderers[i].Get();
    PathRecord& path = record->paths[i];
    ComPtr<IQualProp> quality;
    int framesDrawn = 0;
    // IQualProp has no __uuidof in these headers.
    if (SUCCEEDED(renderer->QueryInterface(IID_IQualProp,
                                           reinterpret_cast<void**>(quality.GetAddressOf()))) &&
        SUCCEEDED(quality->get_FramesDrawn(&framesDrawn))) {
      path.framesDrawn = path.framesDrawn.value_or(0) + framesDrawn;
    }
    ComPtr<ITacemoRendererStats> statistics;
    TACEMO_RENDERER_STATS pass = {};
    pass.size = sizeof(pass);
    HRESULT hr = renderer->QueryInterface(IID_PPV_ARGS(&statistics));
    if (SUCCEEDED(hr)) hr = statistics->GetStats(&pass);
    // A failure sticks: a later good pass does not replace it, so HasStats is true only when the
    // statistics were read after every pass.
    if (first || FAILED(hr)) path.statsResult = hr;
    if (FAILED(hr)) continue;
    AddStats(&path.stats, pass);
  }
  // Worked out afresh, since the path totals already cover the earlier passes: with 100 samples in
  // each of two passes, adding would give 300 instead of 200.
  record->samplesRendered.reset();
  for (const PathRecord& path : record->paths) {
    // A path without complete statistics counts by its frames drawn. If no path has either figure,
    // the sum stays unset, which differs from zero samples.
    const std::optional<long long> samples =
        path.HasStats() ? std::optional<long long>(path.stats.samplesRendered) : path.framesDrawn;
    if (samples) record->samplesRendered = record->samplesRendered.value_or(0) + *samples;
  }
}

}  // namespace tacemo::play
