// Diagnostics: the verdict on what was rendered, and the names messages and
// reports give streams, events and stream kinds.
#include <windows.h>

#include <evcode.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>

#include "graph_session.h"
#include "play_time.h"

namespace tacemo::play {

namespace {

// A shortfall of rendered media below this never counts as ending early: the
// platform's sources may round the last sample.
constexpr double kEndedEarlyFloorSeconds = 0.5;

}  // namespace

REFERENCE_TIME StreamPlayed(const PlayPlan& plan, const std::optional<REFERENCE_TIME>& length,
                            const std::vector<PassRecord>& passes) {
  REFERENCE_TIME end = plan.stop;
  if (length && *length > 0) end = end > 0 ? std::min(end, *length) : *length;
  const REFERENCE_TIME range = std::max<REFERENCE_TIME>(0, end - plan.start);
  REFERENCE_TIME played = 0;
  for (const PassRecord& pass : passes) played += std::min(pass.played, range);
  return played;
}

bool HasUnscheduled(const TACEMO_RENDERER_STATS& stats) {
  return stats.size >=
         offsetof(TACEMO_RENDERER_STATS, samplesUnscheduled) + sizeof(stats.samplesUnscheduled);
}

std::wstring StreamLabel(int stream, const std::wstring& pin) {
  return L"audio stream " + std::to_wstring(stream) + L" (pin \"" + pin + L"\")";
}

PlayStatus JudgeRendered(const PlayPlan& plan, double graphRate, const GraphFacts& facts,
                         const PlayRecord& record, bool failOnLate) {
  // Whatever the duration says: a parser that reports 0 s for a stream it
  // cannot decode still sends EC_COMPLETE.
  if (record.samplesRendered && *record.samplesRendered == 0) {
    return PlayStatus::Fail(ExitCode::kEndedEarly,
                            L"nothing was rendered: EC_COMPLETE came, but no audio path rendered "
                            L"a sample (the platform reports " +
                                FormatSeconds(ToSeconds(facts.duration)) +
                                L" of media; the file is damaged or not what it claims)");
  }
  for (size_t i = 0; i < record.paths.size() && i < facts.audioPaths.size(); ++i) {
    const PathRecord& path = record.paths[i];
    const AudioPathFacts& audio = facts.audioPaths[i];
    if (!path.HasStats() || !HasUnscheduled(path.stats) || path.stats.samplesUnscheduled == 0) {
      continue;
    }
    const unsigned long long count = path.stats.samplesUnscheduled;
    return PlayStatus::Fail(ExitCode::kEndedEarly,
                            L"the source ended early in effect: on " +
                                StreamLabel(audio.stream, audio.pin) + L" " +
                                std::to_wstring(count) + L" sample" + (count == 1 ? L"" : L"s") +
                                L" the reference clock would not schedule " +
                                (count == 1 ? L"was" : L"were") + L" released unrendered");
  }
  for (size_t i = 0; i < record.paths.size() && i < facts.audioPaths.size(); ++i) {
    const PathRecord& path = record.paths[i];
    const AudioPathFacts& audio = facts.audioPaths[i];
    const REFERENCE_TIME played = StreamPlayed(plan, audio.identity.length, record.passes);
    if (!path.HasStats() || played <= 0) continue;
    // Sample times run at the graph's rate: at 2.0, a second of media covers
    // half a second of stream time.
    const double expected = ToSeconds(played) / graphRate;
    const double tolerance = std::max(0.1 * expected, kEndedEarlyFloorSeconds);
    const double covered = ToSeconds(path.stats.mediaTimeCovered);
    if (expected - covered > tolerance) {
      const std::wstring whose =
          audio.identity.length ? L"of its own length" : L"of the file's duration";
      return PlayStatus::Fail(ExitCode::kEndedEarly,
                              L"the source ended early: EC_COMPLETE came, but " +
                                  StreamLabel(audio.stream, audio.pin) + L" rendered " +
                                  FormatSeconds(covered) + L" of media of the " +
                                  FormatSeconds(expected) + L" played " + whose +
                                  L" (the file is damaged or not what it claims)");
    }
  }
  if (!failOnLate) return PlayStatus::Success();
  for (size_t i = 0; i < record.paths.size(); ++i) {
    const TACEMO_RENDERER_STATS& stats = record.paths[i].stats;
    if (!record.paths[i].HasStats() || stats.lateArrivals == 0) continue;
    const int stream = i < facts.audioPaths.size() ? facts.audioPaths[i].stream : int(i + 1);
    wchar_t line[200];
    swprintf(line, sizeof(line) / sizeof(line[0]),
             L"%llu sample%ls reached Velostra Tacemo after %ls due time on audio stream %d "
             L"(%.1f ms late in all): the pipeline did not keep up",
             static_cast<unsigned long long>(stats.lateArrivals),
             stats.lateArrivals == 1 ? L"" : L"s", stats.lateArrivals == 1 ? L"its" : L"their",
             stream, stats.lateArrivalTotal / 10000.0);
    return PlayStatus::Fail(ExitCode::kLate, line);
  }
  return PlayStatus::Success();
}

bool PositionHeld(const PauseRecord& pause) {
  // The graph derives a paused stream's position from its clock, so a held
  // position may still move by a tick or two.
  constexpr REFERENCE_TIME kTolerance = 10 * 10000;
  return std::llabs(pause.positionAfter - pause.positionBefore) <= kTolerance;
}

const wchar_t* StreamKindName(const GUID& majorType) {
  if (majorType == MEDIATYPE_Video) return L"video";
  if (majorType == MEDIATYPE_Audio) return L"audio";
  if (majorType == MEDIATYPE_Text) return L"text";
  if (majorType == MEDIATYPE_Stream) return L"byte stream";
  return L"other";
}

const wchar_t* EventName(long code) {
  switch (code) {
    case EC_COMPLETE:
      return L"EC_COMPLETE";
    case EC_USERABORT:
      return L"EC_USERABORT";
    case EC_ERRORABORT:
      return L"EC_ERRORABORT";
    case EC_ERRORABORTEX:
      return L"EC_ERRORABORTEX";
    case EC_STREAM_ERROR_STOPPED:
      return L"EC_STREAM_ERROR_STOPPED";
    case EC_STREAM_ERROR_STILLPLAYING:
      return L"EC_STREAM_ERROR_STILLPLAYING";
    case EC_ERROR_STILLPLAYING:
      return L"EC_ERROR_STILLPLAYING";
    case EC_FILE_CLOSED:
      return L"EC_FILE_CLOSED";
    case EC_PAUSED:
      return L"EC_PAUSED";
    case EC_CLOCK_CHANGED:
      return L"EC_CLOCK_CHANGED";
    case EC_STARVATION:
      return L"EC_STARVATION";
    case EC_DISPLAY_CHANGED:
      return L"EC_DISPLAY_CHANGED";
    case EC_STATE_CHANGE:
      return L"EC_STATE_CHANGE";
    case EC_SEGMENT_STARTED:
      return L"EC_SEGMENT_STARTED";
    case EC_END_OF_SEGMENT:
      return L"EC_END_OF_SEGMENT";
    default:
      return nullptr;
  }
}

}  // namespace tacemo::play
