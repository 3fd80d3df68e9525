// Diagnostics: the verdict on what was rendered, and the names messages and
// reports give streams, events and stream kinds.
#include <windows.h>

#include <evcode.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "graph_facts.h"
#include "play_time.h"

namespace tacemo::play {

namespace {

// A shortfall of rendered media below this never counts as ending early: the
// platform's sources may round the last sample.
constexpr double kEndedEarlyFloorSeconds = 0.5;

}  // namespace

REFERENCE_TIME StreamPlayed(const PlayPlan& plan, const std::optional<REFERENCE_TIME>& length,
                            const std::vector<PassRecord>& passes) {
  // A whole play covers all of each completed pass's stream, even where its
  // header states more than the platform found to play (a WAV cut short).
  if (!plan.seek && length && *length > 0) {
    REFERENCE_TIME played = 0;
    for (const PassRecord& pass : passes) {
      if (pass.completed) played += *length;
    }
    return played;
  }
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

const wchar_t* LengthBasisName(LengthBasis basis) {
  switch (basis) {
    case LengthBasis::kTrack:
      return L"track";
    case LengthBasis::kFile:
      return L"file";
    case LengthBasis::kUnknown:
      break;
  }
  return L"unknown";
}

namespace {

// Pins whose lengths differ from the file's by more than this report their
// own (the AVI splitter's do); within it they are the file's.
constexpr REFERENCE_TIME kSameLength = 10000;  // 1 ms
// An exact length is judged to within one of the stream's samples, plus this
// for time stamps rounded to the millisecond (Matroska, WebM).
constexpr double kStampRoundingSeconds = 0.002;
// A header's track lengths are believed only when the longest is about the
// file's duration: otherwise this reader and the platform disagree on what
// the file is, and the platform's figures are all there is.
constexpr double kHeaderAgreementSeconds = 1.0;
constexpr double kHeaderAgreementShare = 0.05;

// A played stream's figures, as the verdict weighs them.
struct Weighed {
  size_t path;
  double covered = 0;
  double sampleSeconds = 0;  // the mean length of its samples
  bool hasStats = false;
};

// The stream time a stream of this length covers in the passes played.
double Expected(const PlayPlan& plan, double graphRate, const PlayRecord& record,
                REFERENCE_TIME length) {
  return ToSeconds(StreamPlayed(plan, length, record.passes)) / graphRate;
}

double Tolerance(const PlayPlan& plan, const PlayRecord& record, const Weighed& stream, bool exact,
                 double expected) {
  if (!exact) return std::max(0.1 * expected, kEndedEarlyFloorSeconds);
  // Each pass may cut one sample at its end, and a seek one more at its start.
  const size_t passes = std::max<size_t>(1, record.passes.size());
  return (stream.sampleSeconds + kStampRoundingSeconds) * passes * (plan.seek ? 2 : 1);
}

// Whether the stream's figures are explained by a stream of this length. A
// length of 0 stands for one that is not known, which explains anything.
bool Explains(const PlayPlan& plan, double graphRate, const PlayRecord& record,
              const Weighed& stream, bool exact, REFERENCE_TIME length) {
  if (length <= 0 || !stream.hasStats) return true;
  const double expected = Expected(plan, graphRate, record, length);
  if (expected <= 0) return true;
  return expected - stream.covered <= Tolerance(plan, record, stream, exact, expected);
}

// Gives the streams lengths from `lengths` (as many as the group's streams in
// the file, played or not). Each stream explains a prefix of the sorted
// lengths; taking the streams by the size of that prefix, each the next
// length, matches every stream whenever any matching does. A stream left
// without a length it explains gets the smallest it could have had.
void Match(const PlayPlan& plan, double graphRate, const PlayRecord& record, bool exact,
           LengthBasis basis, std::vector<REFERENCE_TIME> lengths,
           const std::vector<Weighed>& streams, std::vector<LengthJudgement>* judged) {
  std::sort(lengths.begin(), lengths.end());
  std::vector<std::pair<size_t, const Weighed*>> order;
  for (const Weighed& stream : streams) {
    size_t explained = 0;
    while (explained < lengths.size() &&
           Explains(plan, graphRate, record, stream, exact, lengths[explained])) {
      ++explained;
    }
    order.push_back({explained, &stream});
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->covered < b.second->covered;
  });
  for (size_t j = 0; j < order.size() && j < lengths.size(); ++j) {
    LengthJudgement& judgement = (*judged)[order[j].second->path];
    judgement.exact = exact;
    if (lengths[j] <= 0) continue;  // unknown: it stays so
    judgement.basis = basis;
    judgement.length = lengths[j];
  }
}

// Format groups: a stream's rate and channels, as its pin offers them.
std::pair<DWORD, WORD> Key(const ConnectedType& type) {
  return {type.samplesPerSec, type.channels};
}

}  // namespace

std::vector<LengthJudgement> JudgeLengths(const PlayPlan& plan, double graphRate,
                                          const GraphFacts& facts, const PlayRecord& record) {
  std::vector<LengthJudgement> judged(facts.audioPaths.size());
  std::vector<Weighed> streams;
  for (size_t i = 0; i < facts.audioPaths.size(); ++i) {
    Weighed stream{i};
    if (i < record.paths.size() && record.paths[i].HasStats()) {
      const TACEMO_RENDERER_STATS& stats = record.paths[i].stats;
      stream.hasStats = true;
      stream.covered = ToSeconds(stats.mediaTimeCovered);
      if (stats.samplesRendered != 0) stream.sampleSeconds = stream.covered / stats.samplesRendered;
    }
    streams.push_back(stream);
  }
  // Every audio stream of the file, played or not, with what its pin says.
  std::vector<const StreamIdentity*> all;
  for (const AudioPathFacts& path : facts.audioPaths) all.push_back(&path.identity);
  for (const SkippedStreamFacts& skipped : facts.skipped) {
    if (skipped.identity) all.push_back(&*skipped.identity);
  }
  const ContainerFacts& container = facts.container;
  const REFERENCE_TIME file = facts.duration;

  // Pins that report lengths of their own.
  const bool ownLengths = std::any_of(all.begin(), all.end(), [file](const StreamIdentity* id) {
    return id->length && std::llabs(*id->length - file) > kSameLength;
  });
  if (ownLengths) {
    const bool exact = container.exactLength && container.kind != ContainerKind::kAvi;
    for (size_t i = 0; i < judged.size(); ++i) {
      const StreamIdentity& identity = facts.audioPaths[i].identity;
      judged[i].exact = exact;
      if (!identity.length) continue;
      judged[i].basis = LengthBasis::kTrack;
      judged[i].length = identity.length;
    }
    return judged;
  }

  // The header's own lengths for every track, believed where they agree with
  // the platform on the longest, or where a single track's header is all the
  // file is (a WAV whose data was cut).
  const std::vector<AudioTrackFacts>& tracks = container.audioTracks;
  const bool headerLengths =
      !tracks.empty() && tracks.size() == all.size() &&
      std::all_of(tracks.begin(), tracks.end(), [](const auto& t) { return t.length.has_value(); });
  REFERENCE_TIME longest = 0;
  for (const AudioTrackFacts& track : tracks) longest = std::max(longest, track.length.value_or(0));
  const double disagreement = std::fabs(ToSeconds(longest) - ToSeconds(file));
  const bool agree =
      tracks.size() == 1 || file <= 0 ||
      disagreement <= std::max(kHeaderAgreementSeconds, kHeaderAgreementShare * ToSeconds(file));
  if (headerLengths && agree) {
    // Matched within format groups where the header's groups are the pins'.
    std::map<std::pair<DWORD, WORD>, int> pinGroups, trackGroups;
    for (const StreamIdentity* identity : all) ++pinGroups[Key(identity->offered)];
    for (const AudioTrackFacts& track : tracks) {
      ++trackGroups[{track.samplesPerSec, track.channels}];
    }
    if (pinGroups == trackGroups) {
      for (const auto& [key, count] : pinGroups) {
        std::vector<REFERENCE_TIME> lengths;
        for (const AudioTrackFacts& track : tracks) {
          if (std::make_pair(track.samplesPerSec, track.channels) == key) {
            lengths.push_back(*track.length);
          }
        }
        std::vector<Weighed> group;
        for (const Weighed& stream : streams) {
          if (Key(facts.audioPaths[stream.path].identity.offered) == key) group.push_back(stream);
        }
        Match(plan, graphRate, record, container.exactLength, LengthBasis::kTrack, lengths, group,
              &judged);
      }
    } else {
      std::vector<REFERENCE_TIME> lengths;
      for (const AudioTrackFacts& track : tracks) lengths.push_back(*track.length);
      Match(plan, graphRate, record, container.exactLength, LengthBasis::kTrack, lengths, streams,
            &judged);
    }
    return judged;
  }

  // The file's duration is one of its audio streams' lengths only where
  // nothing else in the file could be what lasts that long.
  const bool onlyAudio =
      !container.otherTracks &&
      std::none_of(facts.skipped.begin(), facts.skipped.end(),
                   [](const SkippedStreamFacts& skipped) { return !skipped.identity; });
  for (LengthJudgement& judgement : judged) judgement.exact = container.exactLength;
  if (!onlyAudio || file <= 0) return judged;
  if (all.size() == 1 && !judged.empty()) {
    const StreamIdentity& identity = facts.audioPaths[0].identity;
    judged[0].basis = identity.length ? LengthBasis::kTrack : LengthBasis::kFile;
    judged[0].length = file;
    return judged;
  }
  std::vector<REFERENCE_TIME> lengths(all.size() - 1, 0);
  lengths.push_back(file);
  Match(plan, graphRate, record, container.exactLength, LengthBasis::kFile, lengths, streams,
        &judged);
  return judged;
}

PlayStatus JudgeRendered(const PlayPlan& plan, double graphRate, const GraphFacts& facts,
                         const PlayRecord& record, bool failOnLate) {
  // Whatever the duration says: a parser that reports 0 s for a stream it
  // cannot decode still sends EC_COMPLETE.
  if (record.samplesRendered && *record.samplesRendered == 0) {
    if (facts.container.holdsNoAudio) {
      return PlayStatus::Fail(ExitCode::kEndedEarly,
                              L"nothing was rendered: the file holds no audio (its " +
                                  std::wstring(ContainerName(facts.container.kind)) +
                                  L" header says 0 samples)");
    }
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
  const bool completed = std::any_of(record.passes.begin(), record.passes.end(),
                                     [](const PassRecord& pass) { return pass.completed; });
  for (size_t i = 0; i < record.paths.size() && i < facts.audioPaths.size(); ++i) {
    const PathRecord& path = record.paths[i];
    if (!completed || !path.HasStats() || path.stats.completeCount != 0) continue;
    return PlayStatus::Fail(ExitCode::kEndedEarly,
                            L"the source ended early: " +
                                StreamLabel(facts.audioPaths[i].stream, facts.audioPaths[i].pin) +
                                L" ended without its end of stream");
  }
  const std::vector<LengthJudgement> lengths = JudgeLengths(plan, graphRate, facts, record);
  for (size_t i = 0; i < record.paths.size() && i < facts.audioPaths.size(); ++i) {
    const PathRecord& path = record.paths[i];
    const AudioPathFacts& audio = facts.audioPaths[i];
    const LengthJudgement& judged = lengths[i];
    if (!path.HasStats() || !judged.length) continue;
    const REFERENCE_TIME played = StreamPlayed(plan, judged.length, record.passes);
    if (played <= 0) continue;
    // Sample times run at the graph's rate: at 2.0, a second of media covers
    // half a second of stream time.
    const double expected = ToSeconds(played) / graphRate;
    Weighed stream{i, ToSeconds(path.stats.mediaTimeCovered), 0, true};
    if (path.stats.samplesRendered != 0) {
      stream.sampleSeconds = stream.covered / path.stats.samplesRendered;
    }
    const double tolerance = Tolerance(plan, record, stream, judged.exact, expected);
    if (expected - stream.covered <= tolerance) continue;
    const std::wstring whose = judged.basis == LengthBasis::kTrack
                                   ? L"of its own length"
                                   : L"of the file's duration, which no other stream accounts for";
    return PlayStatus::Fail(ExitCode::kEndedEarly,
                            L"the source ended early: EC_COMPLETE came, but " +
                                StreamLabel(audio.stream, audio.pin) + L" rendered " +
                                FormatSeconds(stream.covered) + L" of media of the " +
                                FormatSeconds(expected) + L" played " + whose +
                                (judged.exact ? L", which the file states exactly" : L"") +
                                L" (the file is damaged or not what it claims)");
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
