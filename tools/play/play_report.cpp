#include "play_report.h"

#include <evcode.h>
#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <vector>

#include "play_time.h"

namespace tacemo::play {

namespace {

constexpr int kBarWidth = 30;
// The fewest cells a bar is drawn with, and the narrowest terminal that gets
// one: below it the plain lines read better.
constexpr int kMinBarCells = 5;
constexpr int kMinBarColumns = 24;

std::wstring Format(const wchar_t* format, ...) {
  wchar_t text[512];
  va_list args;
  va_start(args, format);
  vswprintf(text, sizeof(text) / sizeof(text[0]), format, args);
  va_end(args);
  return text;
}

void Write(HANDLE handle, bool isConsole, const std::wstring& text) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD written = 0;
  if (isConsole) {
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

const wchar_t* MediaGuidName(const GUID& guid) {
  struct Named {
    const GUID* guid;
    const wchar_t* name;
  };
  static const Named kNames[] = {
      {&MEDIATYPE_Audio, L"MEDIATYPE_Audio"},
      {&MEDIATYPE_Video, L"MEDIATYPE_Video"},
      {&MEDIATYPE_Stream, L"MEDIATYPE_Stream"},
      {&MEDIATYPE_Text, L"MEDIATYPE_Text"},
      {&MEDIASUBTYPE_PCM, L"MEDIASUBTYPE_PCM"},
      {&MEDIASUBTYPE_IEEE_FLOAT, L"MEDIASUBTYPE_IEEE_FLOAT"},
      {&FORMAT_WaveFormatEx, L"FORMAT_WaveFormatEx"},
      {&GUID_NULL, L"GUID_NULL"},
  };
  for (const Named& named : kNames) {
    if (*named.guid == guid) return named.name;
  }
  return nullptr;
}

class JsonWriter {
 public:
  std::wstring Take() { return std::move(text); }

  void Begin(wchar_t bracket) {
    Separate();
    text += bracket;
    first.push_back(true);
  }
  void End(wchar_t bracket) {
    first.pop_back();
    text += bracket;
  }
  void Key(const wchar_t* name) {
    Separate();
    String(name);
    text += L':';
    afterKey = true;
  }
  void Value(const std::wstring& value) {
    Separate();
    String(value.c_str());
  }
  void Value(const wchar_t* value) {
    if (value == nullptr) return Null();
    Separate();
    String(value);
  }
  void Number(double value, int decimals) {
    Separate();
    text += std::isfinite(value) ? Format(L"%.*f", decimals, value) : L"null";
  }
  void Integer(long long value) {
    Separate();
    text += Format(L"%lld", value);
  }
  void Bool(bool value) {
    Separate();
    text += value ? L"true" : L"false";
  }
  void Null() {
    Separate();
    text += L"null";
  }

 private:
  void Separate() {
    if (afterKey) {
      afterKey = false;
      return;
    }
    if (first.empty()) return;
    if (!first.back()) text += L',';
    first.back() = false;
  }
  void String(const wchar_t* value) {
    text += L'"';
    for (const wchar_t* c = value; *c != L'\0'; ++c) {
      switch (*c) {
        case L'"':
          text += L"\\\"";
          break;
        case L'\\':
          text += L"\\\\";
          break;
        case L'\n':
          text += L"\\n";
          break;
        case L'\r':
          text += L"\\r";
          break;
        case L'\t':
          text += L"\\t";
          break;
        default:
          if (*c < 0x20) {
            text += Format(L"\\u%04x", static_cast<unsigned>(*c));
          } else {
            text += *c;
          }
      }
    }
    text += L'"';
  }

  std::wstring text;
  std::vector<bool> first;
  bool afterKey = false;
};

std::optional<double> LateMs(const PassRecord& pass) {
  if (!pass.completed || !pass.clocked) return std::nullopt;
  return (pass.clockSeconds - pass.expectedSeconds) * 1000;
}

std::wstring FormatName(const ConnectedType& type) {
  if (type.subType == MEDIASUBTYPE_PCM) return L"PCM";
  const wchar_t* name = MediaGuidName(type.subType);
  return name != nullptr ? name : GuidText(type.subType);
}

// Times in seconds for positions and durations of media, milliseconds for
// lateness, as the rest of the report writes them.
void WriteStats(JsonWriter* json, const TACEMO_RENDERER_STATS& stats, const std::wstring* md5) {
  const auto count = [json](const wchar_t* key, ULONGLONG value) {
    json->Key(key);
    json->Integer(static_cast<long long>(value));
  };
  const auto seconds = [json](const wchar_t* key, REFERENCE_TIME value) {
    json->Key(key);
    json->Number(ToSeconds(value), 3);
  };
  const auto ms = [json](const wchar_t* key, REFERENCE_TIME value) {
    json->Key(key);
    json->Number(value / 10000.0, 3);
  };
  json->Begin(L'{');
  count(L"samplesReceived", stats.samplesReceived);
  count(L"samplesRendered", stats.samplesRendered);
  count(L"samplesDropped", stats.samplesDropped);
  count(L"bytesConsumed", stats.bytesConsumed);
  seconds(L"mediaTimeCovered", stats.mediaTimeCovered);
  seconds(L"firstStartTime", stats.firstStartTime);
  seconds(L"lastStopTime", stats.lastStopTime);
  count(L"lateSamples", stats.lateSamples);
  ms(L"latenessP50Ms", stats.latenessP50);
  ms(L"latenessP99Ms", stats.latenessP99);
  ms(L"latenessMaxMs", stats.latenessMax);
  count(L"lateArrivals", stats.lateArrivals);
  ms(L"lateArrivalTotalMs", stats.lateArrivalTotal);
  count(L"gaps", stats.gaps);
  ms(L"gapTotalMs", stats.gapTotal);
  count(L"overlaps", stats.overlaps);
  ms(L"overlapTotalMs", stats.overlapTotal);
  count(L"discontinuities", stats.discontinuities);
  count(L"mediaTypeChanges", stats.mediaTypeChanges);
  count(L"completeCount", stats.completeCount);
  ms(L"completeDelayMs", stats.completeDelay);
  json->Key(L"samplesUnscheduled");
  if (HasUnscheduled(stats)) {
    json->Integer(static_cast<long long>(stats.samplesUnscheduled));
  } else {
    json->Null();  // a module built before the field
  }
  // Null without --md5, or where hashing failed.
  json->Key(L"md5");
  if (md5 != nullptr && !md5->empty()) {
    json->Value(*md5);
  } else {
    json->Null();
  }
  json->End(L'}');
}

// The GUID, then its name where the report knows one (null otherwise).
void WriteGuid(JsonWriter* json, const wchar_t* key, const wchar_t* nameKey, const GUID& guid) {
  json->Key(key);
  json->Value(GuidText(guid));
  json->Key(nameKey);
  json->Value(MediaGuidName(guid));
}

void WriteMediaType(JsonWriter* json, const ConnectedType& type) {
  json->Begin(L'{');
  WriteGuid(json, L"majorType", L"majorTypeName", type.majorType);
  WriteGuid(json, L"subType", L"subTypeName", type.subType);
  WriteGuid(json, L"formatType", L"formatTypeName", type.formatType);
  if (type.hasWaveFormat) {
    json->Key(L"formatTag");
    json->Integer(type.formatTag);
    json->Key(L"channels");
    json->Integer(type.channels);
    json->Key(L"samplesPerSec");
    json->Integer(type.samplesPerSec);
    json->Key(L"avgBytesPerSec");
    json->Integer(type.avgBytesPerSec);
    json->Key(L"blockAlign");
    json->Integer(type.blockAlign);
    json->Key(L"bitsPerSample");
    json->Integer(type.bitsPerSample);
  }
  json->End(L'}');
}

// "PCM", "MEDIASUBTYPE_IEEE_FLOAT", or the WAVE format tag of a compressed
// stream ("format 0x0055"), which says more than its subtype GUID.
std::wstring CompressedName(const ConnectedType& type) {
  if (type.subType == MEDIASUBTYPE_PCM || MediaGuidName(type.subType) != nullptr) {
    return FormatName(type);
  }
  if (type.hasWaveFormat) return Format(L"format 0x%04X", type.formatTag);
  return GuidText(type.subType);
}

void WriteIdentity(JsonWriter* json, const StreamIdentity& identity) {
  json->Begin(L'{');
  json->Key(L"pinName");
  json->Value(identity.pinName);
  json->Key(L"pinId");
  json->Value(identity.pinId);
  json->Key(L"format");
  json->Value(CompressedName(identity.offered));
  json->Key(L"fileType");
  WriteMediaType(json, identity.offered);
  json->Key(L"length");
  if (identity.length) {
    json->Number(ToSeconds(*identity.length), 3);
  } else {
    json->Null();
  }
  // Wine's parsers expose neither through the pin; other platforms' may
  // through IAMStreamSelect, which the player does not read.
  json->Key(L"alike");
  json->Bool(identity.alike);
  json->Key(L"language");
  json->Null();
  json->Key(L"title");
  json->Null();
  json->End(L'}');
}

// The identity line: "pin "Stream 01" (id "Stream 01"): PCM, 8000 Hz, 1
// channel, 7.000 s in the file".
std::wstring DescribeIdentity(const StreamIdentity& identity) {
  std::wstring text = L"pin \"" + identity.pinName + L"\" (id \"" + identity.pinId + L"\"): " +
                      CompressedName(identity.offered);
  const ConnectedType& type = identity.offered;
  if (type.hasWaveFormat) {
    text += Format(L", %lu Hz, %u channel%ls", static_cast<unsigned long>(type.samplesPerSec),
                   type.channels, type.channels == 1 ? L"" : L"s");
  }
  if (identity.length) text += Format(L", %.3f s long", ToSeconds(*identity.length));
  text += L" in the file";
  if (identity.alike) {
    text +=
        L"; another stream is alike in format and length, so which of them has which "
        L"number follows the platform's pin order, which may change between runs";
  }
  return text;
}

}  // namespace

Console::Console()
    : out(GetStdHandle(STD_OUTPUT_HANDLE)),
      err(GetStdHandle(STD_ERROR_HANDLE)),
      outIsConsole(IsConsole(out)),
      errIsConsole(IsConsole(err)) {}

void Console::Out(const std::wstring& text) const { Write(out, outIsConsole, text); }

void Console::Err(const std::wstring& text) const { Write(err, errIsConsole, text); }

namespace {

// ./tacemo play keeps the terminal's width in this file as it changes: Wine's
// console keeps the width it started with.
int ColumnsFromFile() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TACEMO_PLAY_COLUMNS_FILE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char text[16] = {};
  DWORD read = 0;
  ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
  CloseHandle(file);
  const int columns = atoi(text);
  return columns > 0 && columns < 10000 ? columns : 0;
}

}  // namespace

int Console::OutColumns() const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!outIsConsole) return 0;
  if (const int columns = ColumnsFromFile(); columns > 0) return columns;
  if (!GetConsoleScreenBufferInfo(out, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool ProgressView::BarFits(int columns) { return columns >= kMinBarColumns; }

void ProgressView::OnProgress(const Progress& progress) {
  const std::wstring passText =
      progress.passes > 1 ? Format(L"  pass %d/%d", progress.pass, progress.passes) : L"";
  const wchar_t* pausedText = progress.paused ? L"  paused" : L"";
  if (mode == ProgressMode::kLines) {
    console->Out(Format(L"position %.3f s of %.3f s, elapsed %.3f s%ls%ls\n",
                        ToSeconds(progress.position), ToSeconds(progress.duration),
                        progress.elapsedSeconds, passText.c_str(), pausedText));
    return;
  }
  if (mode != ProgressMode::kBar) return;
  // The terminal may have been resized since the last drawing.
  if (followConsole) {
    const int now = console->OutColumns();
    if (now > 0) columns = now;
  }
  // Never the last column: a terminal that wraps there would start a new line
  // on every redraw.
  const int room = columns - 1;
  std::wstring figures =
      Format(L" %7.2f / %.2f s  elapsed %6.2f s%ls%ls", ToSeconds(progress.position),
             ToSeconds(progress.duration), progress.elapsedSeconds, passText.c_str(), pausedText);
  if (room - 2 - static_cast<int>(figures.size()) < kMinBarCells) {
    figures = Format(L" %.2f/%.2f s%ls", ToSeconds(progress.position), ToSeconds(progress.duration),
                     progress.paused ? L" paused" : L"");
  }
  const int cells = std::clamp(room - 2 - static_cast<int>(figures.size()), 0, kBarWidth);
  const double fraction =
      progress.duration > 0
          ? std::clamp(static_cast<double>(progress.position) / progress.duration, 0.0, 1.0)
          : 0.0;
  const int filled = static_cast<int>(fraction * cells + 0.5);
  std::wstring line =
      L"[" + std::wstring(filled, L'#') + std::wstring(cells - filled, L'-') + L"]" + figures;
  if (line.size() > static_cast<size_t>(room)) line.resize(room);
  const size_t length = line.size();
  if (length < barLength) line.append(barLength - length, L' ');
  barLength = length;
  console->Out(L"\r" + line);
  barShown = true;
}

void ProgressView::OnNote(const std::wstring& line) {
  if (mode == ProgressMode::kNone) return;
  Finish();
  console->Out(line + L"\n");
}

void ProgressView::Finish() {
  if (!barShown) return;
  console->Out(L"\n");
  barShown = false;
  barLength = 0;
}

std::wstring DescribeGraph(const std::wstring& file, const GraphFacts& facts) {
  std::wstring text = L"Playing " + file + L" through Velostra Tacemo\n";
  text += Format(L"  duration: %.3f s\n", ToSeconds(facts.duration));
  for (const AudioPathFacts& path : facts.audioPaths) {
    const ConnectedType& type = path.mediaType;
    text += Format(L"  audio stream %d: ", path.stream) + FormatName(type);
    if (type.hasWaveFormat) {
      text +=
          Format(L", %lu Hz, %u channel%ls, %u-bit", static_cast<unsigned long>(type.samplesPerSec),
                 type.channels, type.channels == 1 ? L"" : L"s", type.bitsPerSample);
    }
    text += L"\n    from: " + DescribeIdentity(path.identity);
    text += L"\n    path: ";
    for (size_t i = 0; i < path.filters.size(); ++i) {
      if (i != 0) text += L" -> ";
      text += path.filters[i];
    }
    text += L"\n";
  }
  for (const SkippedStreamFacts& skipped : facts.skipped) {
    text += L"  not played: ";
    text += skipped.stream != 0 ? Format(L"audio stream %d", skipped.stream)
                                : std::wstring(StreamKindName(skipped.majorType));
    text += skipped.identity ? L" (" + DescribeIdentity(*skipped.identity) + L")"
                             : L" (pin \"" + skipped.pin + L"\")";
    text += L": " + skipped.reason + L"\n";
  }
  return text;
}

std::wstring DescribeOutcome(const PlayPlan& plan, const PlayRecord& record) {
  std::wstring text;
  for (size_t i = 0; i < record.passes.size(); ++i) {
    const PassRecord& pass = record.passes[i];
    if (plan.loops > 1) text += Format(L"pass %u/%d: ", static_cast<unsigned>(i + 1), plan.loops);
    const std::optional<double> late = LateMs(pass);
    if (pass.completed && !pass.clocked) {
      text += Format(L"EC_COMPLETE after %.3f s with no clock (%.3f s of media, %.1fx real time)\n",
                     pass.clockSeconds, ToSeconds(pass.played),
                     pass.clockSeconds > 0 ? ToSeconds(pass.played) / pass.clockSeconds : 0.0);
      continue;
    }
    if (!late) {
      text += Format(L"no EC_COMPLETE after %.3f s (%.3f s of media played)\n", pass.clockSeconds,
                     ToSeconds(pass.played));
      continue;
    }
    text += Format(L"EC_COMPLETE after %.3f s, %.1f ms %ls the expected end (%.3f s of media)\n",
                   pass.clockSeconds, std::fabs(*late), *late < 0 ? L"before" : L"after",
                   ToSeconds(pass.played));
  }
  return text;
}

std::wstring DescribeRendered(const PlayRecord& record) {
  if (record.paths.empty()) return L"";
  unsigned long long samples = 0, late = 0, released = 0, gaps = 0;
  bool figures = false;
  for (const PathRecord& path : record.paths) {
    if (!path.HasStats()) continue;
    figures = true;
    samples += path.stats.samplesRendered;
    late += path.stats.lateArrivals;
    released += path.stats.lateSamples;
    gaps += path.stats.gaps;
  }
  if (!figures) {
    if (!record.samplesRendered) return L"rendered: no figures (the filter does not report them)\n";
    return Format(L"rendered %lld samples; no timing figures (the filter does not report them)\n",
                  *record.samplesRendered);
  }
  // Media time per stream: the streams play side by side, so a sum would
  // mislead.
  std::wstring seconds;
  for (const PathRecord& path : record.paths) {
    if (!path.HasStats()) continue;
    if (!seconds.empty()) seconds += L", ";
    seconds += FormatSeconds(ToSeconds(path.stats.mediaTimeCovered));
  }
  if (record.paths.size() > 1) {
    seconds += Format(L" in %u audio streams", static_cast<unsigned>(record.paths.size()));
  }
  std::wstring text =
      Format(L"rendered %llu sample%ls (%ls), %llu late, %llu gap%ls", samples,
             samples == 1 ? L"" : L"s", seconds.c_str(), late, gaps, gaps == 1 ? L"" : L"s");
  if (released != 0) text += Format(L", %llu released late", released);
  // Per stream: a count of one stream must not hide behind another's zero.
  std::wstring unscheduled;
  for (const PathRecord& path : record.paths) {
    if (!path.HasStats() || !HasUnscheduled(path.stats)) continue;
    if (!unscheduled.empty()) unscheduled += L", ";
    unscheduled += std::to_wstring(path.stats.samplesUnscheduled);
  }
  if (!unscheduled.empty()) {
    text += record.paths.size() > 1 ? L", unscheduled per stream: " + unscheduled
                                    : L", " + unscheduled + L" unscheduled";
  }
  return text + L"\n";
}

std::wstring FormatJsonReport(const RunSummary& summary) {
  JsonWriter json;
  json.Begin(L'{');
  json.Key(L"tool");
  json.Value(L"tacemo-play");
  json.Key(L"version");
  json.Value(L"" TACEMO_VERSION_STRING);
  json.Key(L"arch");
  json.Value(sizeof(void*) == 8 ? L"x64" : L"x86");
  json.Key(L"result");
  json.Value(ExitCodeName(summary.status.code));
  json.Key(L"exitCode");
  json.Integer(static_cast<int>(summary.status.code));
  json.Key(L"error");
  if (summary.status.Ok()) {
    json.Null();
  } else {
    json.Value(summary.status.message);
  }
  json.Key(L"file");
  json.Value(summary.file);
  json.Key(L"unixFile");
  if (summary.unixFile.empty()) {
    json.Null();
  } else {
    json.Value(summary.unixFile);
  }
  json.Key(L"builtInTone");
  json.Bool(summary.builtInTone);
  json.Key(L"module");
  json.Begin(L'{');
  json.Key(L"source");
  json.Value(summary.moduleLoadedDirectly ? L"file" : L"registered");
  json.Key(L"path");
  if (summary.modulePath.empty()) {
    json.Null();
  } else {
    json.Value(summary.modulePath);
  }
  json.End(L'}');

  if (const GraphFacts* facts = summary.facts) {
    json.Key(L"renderResult");
    json.Value(DescribeResult(facts->renderResult));
    json.Key(L"mediaDuration");
    json.Number(ToSeconds(facts->duration), 3);
    json.Key(L"filters");
    json.Begin(L'[');
    for (const FilterFacts& filter : facts->filters) {
      json.Begin(L'{');
      json.Key(L"name");
      json.Value(filter.name);
      json.Key(L"clsid");
      json.Value(GuidText(filter.classId));
      json.End(L'}');
    }
    json.End(L']');
    // The first path at the top, as a report of a single stream reads it.
    json.Key(L"audioPath");
    json.Begin(L'[');
    if (!facts->audioPaths.empty()) {
      for (const std::wstring& name : facts->audioPaths.front().filters) json.Value(name);
    }
    json.End(L']');
    if (!facts->audioPaths.empty()) {
      json.Key(L"mediaType");
      WriteMediaType(&json, facts->audioPaths.front().mediaType);
    }
    json.Key(L"audioStreams");
    json.Integer(facts->audioStreams);
    json.Key(L"audioPaths");
    json.Begin(L'[');
    for (size_t i = 0; i < facts->audioPaths.size(); ++i) {
      const AudioPathFacts& path = facts->audioPaths[i];
      json.Begin(L'{');
      json.Key(L"audioStream");
      json.Integer(path.stream);
      json.Key(L"pin");
      json.Value(path.pin);
      json.Key(L"identity");
      WriteIdentity(&json, path.identity);
      json.Key(L"path");
      json.Begin(L'[');
      for (const std::wstring& name : path.filters) json.Value(name);
      json.End(L']');
      json.Key(L"mediaType");
      WriteMediaType(&json, path.mediaType);
      const PathRecord* played = summary.record != nullptr && i < summary.record->paths.size()
                                     ? &summary.record->paths[i]
                                     : nullptr;
      json.Key(L"samplesRendered");
      if (played != nullptr && played->HasStats()) {
        json.Integer(static_cast<long long>(played->stats.samplesRendered));
      } else if (played != nullptr && played->framesDrawn) {
        json.Integer(*played->framesDrawn);
      } else {
        json.Null();
      }
      json.Key(L"stream");
      if (played != nullptr && played->HasStats()) {
        WriteStats(&json, played->stats, i < summary.md5.size() ? &summary.md5[i] : nullptr);
      } else {
        json.Null();
      }
      json.End(L'}');
    }
    json.End(L']');
    json.Key(L"skippedStreams");
    json.Begin(L'[');
    for (const SkippedStreamFacts& skipped : facts->skipped) {
      json.Begin(L'{');
      json.Key(L"audioStream");
      if (skipped.stream != 0) {
        json.Integer(skipped.stream);
      } else {
        json.Null();
      }
      json.Key(L"kind");
      json.Value(StreamKindName(skipped.majorType));
      json.Key(L"pin");
      json.Value(skipped.pin);
      json.Key(L"identity");
      if (skipped.identity) {
        WriteIdentity(&json, *skipped.identity);
      } else {
        json.Null();
      }
      WriteGuid(&json, L"majorType", L"majorTypeName", skipped.majorType);
      WriteGuid(&json, L"subType", L"subTypeName", skipped.subType);
      json.Key(L"reason");
      json.Value(skipped.reason);
      json.End(L'}');
    }
    json.End(L']');
  }

  if (const PlayPlan* plan = summary.plan) {
    json.Key(L"start");
    json.Number(ToSeconds(plan->start), 3);
    json.Key(L"stop");
    json.Number(ToSeconds(plan->stop), 3);
    json.Key(L"rate");
    json.Number(plan->rate, 3);
    json.Key(L"rateReported");
    json.Number(summary.reportedRate, 3);
    json.Key(L"rateNote");
    if (summary.rateNote.empty()) {
      json.Null();
    } else {
      json.Value(summary.rateNote);
    }
    json.Key(L"loops");
    json.Integer(plan->loops);
    json.Key(L"timeout");
    if (plan->deadlineSeconds) {
      json.Number(*plan->deadlineSeconds, 3);
    } else {
      json.Null();
    }
    json.Key(L"fast");
    json.Bool(plan->fast);
    json.Key(L"clock");
    if (plan->fast) {
      json.Null();
    } else {
      json.Value(L"graph");  // the reference clock the graph manager chose
    }
  }

  if (const PlayRecord* record = summary.record) {
    REFERENCE_TIME played = 0;
    double expected = 0;
    std::optional<double> latestLate;
    for (const PassRecord& pass : record->passes) {
      played += pass.played;
      expected += pass.expectedSeconds;
      const std::optional<double> late = LateMs(pass);
      if (late) latestLate = latestLate ? std::max(*latestLate, *late) : *late;
    }
    json.Key(L"played");
    json.Number(ToSeconds(played), 3);
    json.Key(L"clockTime");
    json.Number(record->clockSeconds, 3);
    const bool clocked = !summary.plan || !summary.plan->fast;
    json.Key(L"expectedClockTime");
    if (clocked) {
      json.Number(expected, 3);
    } else {
      json.Null();
    }
    // Media seconds per clock second.
    json.Key(L"speed");
    if (record->clockSeconds > 0) {
      json.Number(ToSeconds(played) / record->clockSeconds, 3);
    } else {
      json.Null();
    }
    json.Key(L"completeLateMs");
    if (latestLate) {
      json.Number(*latestLate, 1);
    } else {
      json.Null();
    }
    json.Key(L"passes");
    json.Begin(L'[');
    for (const PassRecord& pass : record->passes) {
      json.Begin(L'{');
      json.Key(L"played");
      json.Number(ToSeconds(pass.played), 3);
      json.Key(L"clockTime");
      json.Number(pass.clockSeconds, 3);
      json.Key(L"expectedClockTime");
      if (pass.clocked) {
        json.Number(pass.expectedSeconds, 3);
      } else {
        json.Null();
      }
      json.Key(L"complete");
      json.Bool(pass.completed);
      json.Key(L"completeLateMs");
      const std::optional<double> late = LateMs(pass);
      if (late) {
        json.Number(*late, 1);
      } else {
        json.Null();
      }
      json.End(L'}');
    }
    json.End(L']');

    json.Key(L"pause");
    const PauseRecord& pause = record->pause;
    if (!summary.plan || !summary.plan->pauseAt) {
      json.Null();
    } else {
      json.Begin(L'{');
      json.Key(L"at");
      json.Number(ToSeconds(pause.requestedAt), 3);
      json.Key(L"requested");
      json.Number(summary.plan->pauseSeconds, 3);
      json.Key(L"done");
      json.Bool(pause.done);
      if (pause.done) {
        json.Key(L"paused");
        json.Number(pause.pausedSeconds, 3);
        json.Key(L"completeMs");
        json.Number(pause.completeMs, 1);
        json.Key(L"positionBefore");
        json.Number(ToSeconds(pause.positionBefore), 3);
        json.Key(L"positionAfter");
        json.Number(ToSeconds(pause.positionAfter), 3);
        json.Key(L"positionHeld");
        json.Bool(PositionHeld(pause));
      }
      json.End(L'}');
    }

    json.Key(L"samplesRendered");
    if (record->samplesRendered) {
      json.Integer(*record->samplesRendered);
    } else {
      json.Null();
    }
    json.Key(L"events");
    json.Begin(L'[');
    for (const EventRecord& event : record->events) {
      json.Begin(L'{');
      json.Key(L"code");
      json.Integer(event.code);
      json.Key(L"name");
      json.Value(EventName(event.code));
      json.Key(L"param1");
      json.Integer(static_cast<long long>(event.param1));
      json.Key(L"at");
      json.Number(event.atSeconds - record->runBeganSeconds, 3);
      json.End(L'}');
    }
    json.End(L']');
  }
  json.End(L'}');
  return json.Take() + L"\n";
}

std::wstring FormatFileLine(const RunSummary& summary, double mediaSeconds, double wallSeconds) {
  const std::wstring& shown = summary.unixFile.empty() ? summary.file : summary.unixFile;
  if (summary.status.Ok()) {
    return Format(L"ok      %ls (%.3f s of media in %.3f s)\n", shown.c_str(), mediaSeconds,
                  wallSeconds);
  }
  return Format(L"exit %-3d%ls: %ls: %ls\n", static_cast<int>(summary.status.code), shown.c_str(),
                ExitCodeName(summary.status.code), summary.status.message.c_str());
}

std::wstring FormatBatchSummary(const BatchSummary& batch) {
  std::wstring text =
      Format(L"%d file%ls: %d passed, %d failed", batch.files, batch.files == 1 ? L"" : L"s",
             batch.passed, batch.files - batch.passed);
  if (!batch.failed.empty()) {
    std::wstring codes;
    for (const auto& [code, count] : batch.failed) {
      codes += Format(L"%lsexit %d: %d", codes.empty() ? L"" : L", ", code, count);
    }
    text += L" (" + codes + L")";
  }
  text += Format(L"; %.3f s of media in %.3f s", batch.mediaSeconds, batch.wallSeconds);
  if (batch.interrupted) {
    text += Format(L"; interrupted, %d of %d not played", batch.listed - batch.files, batch.listed);
  }
  return text + L"\n";
}

std::wstring FormatJsonBatchSummary(const BatchSummary& batch) {
  JsonWriter json;
  json.Begin(L'{');
  json.Key(L"tool");
  json.Value(L"tacemo-play");
  json.Key(L"summary");
  json.Bool(true);
  json.Key(L"result");
  json.Value(ExitCodeName(batch.code));
  json.Key(L"exitCode");
  json.Integer(static_cast<int>(batch.code));
  json.Key(L"files");
  json.Integer(batch.files);
  json.Key(L"listed");
  json.Integer(batch.listed);
  json.Key(L"passed");
  json.Integer(batch.passed);
  // Keyed by exit code, as text: JSON keys are strings.
  json.Key(L"failed");
  json.Begin(L'{');
  for (const auto& [code, count] : batch.failed) {
    const std::wstring key = std::to_wstring(code);
    json.Key(key.c_str());
    json.Integer(count);
  }
  json.End(L'}');
  json.Key(L"mediaTime");
  json.Number(batch.mediaSeconds, 3);
  json.Key(L"clockTime");
  json.Number(batch.wallSeconds, 3);
  json.Key(L"interrupted");
  json.Bool(batch.interrupted);
  json.End(L'}');
  return json.Take() + L"\n";
}

}  // namespace tacemo::play
