// The player's JSON: a file's report and a batch's summary, the one file of the
// program that includes the JSON library (it is slow to compile).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "play_report.h"
#include "play_time.h"
#include "utf8_text.h"

namespace tacemo::play {
namespace {

// Ordered: the fields keep the order scripts and readers know them in.
using Json = nlohmann::ordered_json;

Json Text(const std::wstring& text) { return Utf8(text); }
Json Text(const wchar_t* text) { return text != nullptr ? Json(Utf8(text)) : Json(nullptr); }
// Null for an empty text: the field has no value.
Json TextOrNull(const std::wstring& text) { return text.empty() ? Json(nullptr) : Text(text); }

// Rounded to as many decimals as the figure is worth (milliseconds of
// seconds, tenths of milliseconds); a value that is not finite has none.
Json Number(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  char text[64];
  // Printing to the wanted decimals and reading that back gives the double nearest the rounded
  // figure, which the library writes in its short form: 1.23456 with 3 decimals becomes 1.235,
  // without a tail of stray digits.
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return std::strtod(text, nullptr);
}
Json Seconds(REFERENCE_TIME time) { return Number(ToSeconds(time), 3); }
// 10000 units of 100 ns make a millisecond, so 123456 gives 12.3456 and is written as 12.346. The
// divisor is a double because an integer division would lose the fraction.
Json Milliseconds(REFERENCE_TIME time) { return Number(time / 10000.0, 3); }
Json Count(ULONGLONG value) { return static_cast<long long>(value); }

template <typename T>
Json Optional(const std::optional<T>& value, int decimals) {
  return value ? Number(*value, decimals) : Json(nullptr);
}

// Starts as an array, so that an empty list is written as [] and not as the null a default Json
// would give.
Json StringList(const std::vector<std::wstring>& names) {
  Json list = Json::array();
  for (const std::wstring& name : names) list.push_back(Text(name));
  return list;
}

// Times in seconds for positions and durations of media, milliseconds for
// lateness, as the rest of the report writes them.
Json StatsJson(const TACEMO_RENDERER_STATS& stats, const std::wstring* md5,
               const std::optional<bool>& md5Repeatable) {
  // The library makes an object of a braced list only when each element is a pair that starts with
  // a string; one entry of another shape would turn the whole into an array.
  return {{"samplesReceived", Count(stats.samplesReceived)},
          {"samplesRendered", Count(stats.samplesRendered)},
          {"samplesDropped", Count(stats.samplesDropped)},
          {"bytesConsumed", Count(stats.bytesConsumed)},
          {"mediaTimeCovered", Seconds(stats.mediaTimeCovered)},
          {"firstStartTime", Seconds(stats.firstStartTime)},
          {"lastStopTime", Seconds(stats.lastStopTime)},
          {"lateSamples", Count(stats.lateSamples)},
          {"latenessP50Ms", Milliseconds(stats.latenessP50)},
          {"latenessP99Ms", Milliseconds(stats.latenessP99)},
          {"latenessMaxMs", Milliseconds(stats.latenessMax)},
          {"lateArrivals", Count(stats.lateArrivals)},
          {"lateArrivalTotalMs", Milliseconds(stats.lateArrivalTotal)},
          {"gaps", Count(stats.gaps)},
          {"gapTotalMs", Milliseconds(stats.gapTotal)},
          {"overlaps", Count(stats.overlaps)},
          {"overlapTotalMs", Milliseconds(stats.overlapTotal)},
          {"discontinuities", Count(stats.discontinuities)},
          {"mediaTypeChanges", Count(stats.mediaTypeChanges)},
          {"completeCount", Count(stats.completeCount)},
          {"completeDelayMs", Milliseconds(stats.completeDelay)},
          // Null from a module built before the field.
          {"samplesUnscheduled",
           HasUnscheduled(stats) ? Count(stats.samplesUnscheduled) : Json(nullptr)},
          // Null without --md5, or where hashing failed.
          {"md5", md5 != nullptr ? TextOrNull(*md5) : Json(nullptr)},
          // From the stream's format, with --md5 or without; null where it
          // does not tell.
          {"md5Repeatable", md5Repeatable ? Json(*md5Repeatable) : Json(nullptr)}};
}

// The GUID under key, then its name where the report knows one (null otherwise).
void AddGuid(Json* object, const char* key, const char* nameKey, const GUID& guid) {
  (*object)[key] = Text(GuidText(guid));
  (*object)[nameKey] = Text(MediaGuidName(guid));
}

Json MediaTypeJson(const ConnectedType& type) {
  Json json = Json::object();
  AddGuid(&json, "majorType", "majorTypeName", type.majorType);
  AddGuid(&json, "subType", "subTypeName", type.subType);
  AddGuid(&json, "formatType", "formatTypeName", type.formatType);
  // Without a wave format these six keys are left out rather than set to null, so a reader has to
  // test for them.
  if (type.hasWaveFormat) {
    json["formatTag"] = type.formatTag;
    json["channels"] = type.channels;
    json["samplesPerSec"] = type.samplesPerSec;
    json["avgBytesPerSec"] = type.avgBytesPerSec;
    json["blockAlign"] = type.blockAlign;
    json["bitsPerSample"] = type.bitsPerSample;
  }
  return json;
}

Json IdentityJson(const StreamIdentity& identity) {
  // CompressedName is asked only where the splitter did not decode; a fixed phrase stands there
  // otherwise. An unknown length is null, not 0, so that it does not read as an empty stream.
  return {{"pinName", Text(identity.pinName)},
          {"pinId", Text(identity.pinId)},
          {"format", identity.decodedBySplitter ? Json("decoded by the splitter")
                                                : Text(CompressedName(identity.offered))},
          {"fileType", MediaTypeJson(identity.offered)},
          {"length", identity.length ? Seconds(*identity.length) : Json(nullptr)},
          {"alike", identity.alike},
          // Wine's parsers expose neither through the pin; other platforms'
          // may through IAMStreamSelect, which the player does not read.
          {"language", nullptr},
          {"title", nullptr}};
}

// What the verdict judged the stream's length against; nulls before a run.
void AddJudgement(Json* json, const LengthJudgement* judged) {
  // The three keys are written in either case, so a path's object keeps its shape before and after
  // a run. judgedLength is also null where a judgement was made without a length.
  Json& path = *json;
  path["judgedAgainst"] = judged != nullptr ? Text(LengthBasisName(judged->basis)) : Json(nullptr);
  path["judgedLength"] =
      judged != nullptr && judged->length ? Seconds(*judged->length) : Json(nullptr);
  path["lengthBound"] =
      judged != nullptr ? Json(judged->exact ? "exact" : "estimate") : Json(nullptr);
}

// played, md5 and judged may each be null, and the fields that rest on them then turn null.
// Repeatability falls back on the container's facts: AAC from an MP4 file that the parser reports
// as PCM gets no answer from its type, but if all the tracks are mp4a the answer is false.
Json AudioPathJson(const AudioPathFacts& path, const PathRecord* played, const std::wstring* md5,
                   const LengthJudgement* judged, const ContainerFacts& container) {
  Json samplesRendered = nullptr;
  // The renderer's own count comes first; the frames drawn serve only when there are no
  // statistics. With neither the value stays null, which says unknown where 0 would say that
  // nothing was rendered.
  if (played != nullptr && played->HasStats()) {
    samplesRendered = Count(played->stats.samplesRendered);
  } else if (played != nullptr && played->framesDrawn) {
    samplesRendered = *played->framesDrawn;
  }
  Json json = {
      {"audioStream", path.stream},
      {"pin", Text(path.pin)},
      {"identity", IdentityJson(path.identity)},
      {"path", StringList(path.filters)},
      {"mediaType", MediaTypeJson(path.mediaType)},
      {"samplesRendered", std::move(samplesRendered)},
      {"stream", played != nullptr && played->HasStats()
                     ? StatsJson(played->stats, md5, DigestRepeats(path.identity, container))
                     : Json(nullptr)}};
  AddJudgement(&json, judged);
  return json;
}

Json SkippedJson(const SkippedStreamFacts& skipped) {
  Json json = {{"audioStream", skipped.stream != 0 ? Json(skipped.stream) : Json(nullptr)},
               {"kind", Text(StreamKindName(skipped.majorType))},
               {"pin", Text(skipped.pin)},
               {"identity", skipped.identity ? IdentityJson(*skipped.identity) : Json(nullptr)}};
  AddGuid(&json, "majorType", "majorTypeName", skipped.majorType);
  AddGuid(&json, "subType", "subTypeName", skipped.subType);
  json["reason"] = Text(skipped.reason);
  return json;
}

void AddGraph(Json* json, const RunSummary& summary, const GraphFacts& facts) {
  Json& report = *json;
  report["renderResult"] = Text(DescribeResult(facts.renderResult));
  report["mediaDuration"] = Seconds(facts.duration);
  Json filters = Json::array();
  for (const FilterFacts& filter : facts.filters) {
    filters.push_back({{"name", Text(filter.name)}, {"clsid", Text(GuidText(filter.classId))}});
  }
  report["filters"] = std::move(filters);
  // The first path at the top, as a report of a single stream reads it.
  report["audioPath"] =
      facts.audioPaths.empty() ? Json::array() : StringList(facts.audioPaths.front().filters);
  // mediaType is missing at the top when there is no audio path, whereas audioPath is then an
  // empty array.
  if (!facts.audioPaths.empty()) {
    report["mediaType"] = MediaTypeJson(facts.audioPaths.front().mediaType);
  }
  report["audioStreams"] = facts.audioStreams;
  report["container"] = Text(ContainerName(facts.container.kind));
  // Stays empty until a pass has been recorded; the bounds test below then hands each path a null
  // judgement.
  std::vector<LengthJudgement> judged;
  if (summary.plan != nullptr && summary.record != nullptr && !summary.record->passes.empty()) {
    judged = JudgeLengths(*summary.plan, summary.reportedRate, facts, *summary.record);
  }
  Json paths = Json::array();
  for (size_t i = 0; i < facts.audioPaths.size(); ++i) {
    // The record's paths, the digests and the judgements are matched to the graph's paths by
    // index, so they must keep the same order. A shorter list gives null for the rest: with two
    // paths and one digest, the second path gets no md5.
    const PathRecord* played = summary.record != nullptr && i < summary.record->paths.size()
                                   ? &summary.record->paths[i]
                                   : nullptr;
    paths.push_back(AudioPathJson(facts.audioPaths[i], played,
                                  i < summary.md5.size() ? &summary.md5[i] : nullptr,
                                  i < judged.size() ? &judged[i] : nullptr, facts.container));
  }
  report["audioPaths"] = std::move(paths);
  Json skipped = Json::array();
  for (const SkippedStreamFacts& stream : facts.skipped) skipped.push_back(SkippedJson(stream));
  report["skippedStreams"] = std::move(skipped);
}

void AddPlan(Json* json, const RunSummary& summary, const PlayPlan& plan) {
  Json& report = *json;
  report["start"] = Seconds(plan.start);
  report["stop"] = Seconds(plan.stop);
  report["rate"] = Number(plan.rate, 3);
  report["rateReported"] = Number(summary.reportedRate, 3);
  report["rateNote"] = TextOrNull(summary.rateNote);
  report["loops"] = plan.loops;
  report["timeout"] = Optional(plan.deadlineSeconds, 3);
  report["fast"] = plan.fast;
  // The reference clock the graph manager chose.
  report["clock"] = plan.fast ? Json(nullptr) : Json("graph");
}

Json PassJson(const PassRecord& pass) {
  return {{"played", Seconds(pass.played)},
          {"clockTime", Number(pass.clockSeconds, 3)},
          {"expectedClockTime", pass.clocked ? Number(pass.expectedSeconds, 3) : Json(nullptr)},
          {"complete", pass.completed},
          {"completeLateMs", Optional(LateMs(pass), 1)}};
}

Json PauseJson(const PlayPlan& plan, const PauseRecord& pause) {
  Json json = {{"at", Seconds(pause.requestedAt)},
               {"requested", Number(plan.pauseSeconds, 3)},
               {"done", pause.done}};
  // A pause that was not done has no measurements: the object ends here, with the later keys
  // absent rather than null.
  if (!pause.done) return json;
  json["paused"] = Number(pause.pausedSeconds, 3);
  json["completeMs"] = Number(pause.completeMs, 1);
  json["positionBefore"] = Seconds(pause.positionBefore);
  json["positionAfter"] = Seconds(pause.positionAfter);
  json["positionHeld"] = PositionHeld(pause);
  return json;
}

void AddRecord(Json* json, const RunSummary& summary, const PlayRecord& record) {
  Json& report = *json;
  REFERENCE_TIME played = 0;
  double expected = 0;
  std::optional<double> latestLate;
  // The sums are kept unrounded and rounded once when written; adding up the passes' reported
  // figures can differ in the last digit.
  for (const PassRecord& pass : record.passes) {
    played += pass.played;
    expected += pass.expectedSeconds;
    const std::optional<double> late = LateMs(pass);
    // Keeps the largest lateness of the passes that have one: 3.0, none and 12.5 ms give 12.5. If
    // no pass has one, completeLateMs is null.
    if (late) latestLate = latestLate ? std::max(*latestLate, *late) : *late;
  }
  const bool clocked = !summary.plan || !summary.plan->fast;
  report["played"] = Seconds(played);
  // The record's own clock time, not a sum over the passes. Two passes of 10 s each in 20.2 s give
  // a speed of 20 / 20.2, written as 0.99; a clock time of 0 makes speed null instead of dividing
  // by it.
  report["clockTime"] = Number(record.clockSeconds, 3);
  report["expectedClockTime"] = clocked ? Number(expected, 3) : Json(nullptr);
  // Media seconds per clock second.
  report["speed"] =
      record.clockSeconds > 0 ? Number(ToSeconds(played) / record.clockSeconds, 3) : Json(nullptr);
  report["completeLateMs"] = Optional(latestLate, 1);
  Json passes = Json::array();
  for (const PassRecord& pass : record.passes) passes.push_back(PassJson(pass));
  report["passes"] = std::move(passes);
  // Null means that no pause was planned; a planned one that did not come about is an object with
  // done false.
  report["pause"] = summary.plan && summary.plan->pauseAt ? PauseJson(*summary.plan, record.pause)
                                                          : Json(nullptr);
  report["samplesRendered"] =
      record.samplesRendered ? Json(*record.samplesRendered) : Json(nullptr);
  Json events = Json::array();
  for (const EventRecord& event : record.events) {
    // Times are written relative to the start of the run: an event at 5.25 in a run begun at 5.0
    // gets 0.25. The cast gives param1 the same integer type on x86 and x64.
    events.push_back({{"code", event.code},
                      {"name", Text(EventName(event.code))},
                      {"param1", static_cast<long long>(event.param1)},
                      {"at", Number(event.atSeconds - record.runBeganSeconds, 3)}});
  }
  report["events"] = std::move(events);
}

// One line, newline-terminated. The replacement is a second guard: Utf8 has
// already made every text valid.
std::wstring Line(const Json& json) {
  // An indent of -1 puts everything on one line, and line breaks inside strings are escaped, so a
  // reader can split the output by lines. The false lets non-ASCII characters through as
  // themselves rather than as escapes.
  return WideFromUtf8(json.dump(-1, ' ', false, Json::error_handler_t::replace)) + L"\n";
}

}  // namespace

// The head is written in any case; the graph, plan and record sections follow in that order, each
// only if its pointer is set. A reader therefore has to expect missing sections, as when a run
// fails before it has a plan.
std::wstring FormatJsonReport(const RunSummary& summary) {
  Json report = {{"tool", "tacemo-play"},
                 {"version", TACEMO_VERSION_STRING},
                 {"arch", sizeof(void*) == 8 ? "x64" : "x86"},
                 {"result", Text(ExitCodeName(summary.status.code))},
                 {"exitCode", static_cast<int>(summary.status.code)},
                 {"error", summary.status.Ok() ? Json(nullptr) : Text(summary.status.message)},
                 {"file", Text(summary.file)},
                 {"unixFile", TextOrNull(summary.unixFile)},
                 {"builtInTone", summary.builtInTone},
                 {"module",
                  {{"source", summary.moduleLoadedDirectly ? "file" : "registered"},
                   {"path", TextOrNull(summary.modulePath)}}}};
  if (summary.facts != nullptr) AddGraph(&report, summary, *summary.facts);
  if (summary.plan != nullptr) AddPlan(&report, summary, *summary.plan);
  if (summary.record != nullptr) AddRecord(&report, summary, *summary.record);
  return Line(report);
}

std::wstring FormatJsonBatchSummary(const BatchSummary& batch) {
  // Keyed by exit code, as text: JSON keys are strings.
  Json failed = Json::object();
  // Two files that ended with code 3 give {"3": 2}; without failures this stays an empty object,
  // not null.
  for (const auto& [code, count] : batch.failed) failed[std::to_string(code)] = count;
  // The summary key tells this line from a file's report, which starts with the same tool key.
  return Line({{"tool", "tacemo-play"},
               {"summary", true},
               {"result", Text(ExitCodeName(batch.code))},
               {"exitCode", static_cast<int>(batch.code)},
               {"files", batch.files},
               {"listed", batch.listed},
               {"passed", batch.passed},
               {"failed", std::move(failed)},
               {"mediaTime", Number(batch.mediaSeconds, 3)},
               {"clockTime", Number(batch.wallSeconds, 3)},
               {"interrupted", batch.interrupted}});
}

}  // namespace tacemo::play
