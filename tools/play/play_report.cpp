/*
 * Turns what a run found out into lines of text and gets them to standard output and standard
 * error. The Describe and Format functions only build strings; Console encodes and writes them and
 * keeps the first failure of standard output under its lock. ProgressView draws through the same
 * Console, so its open bar line has to be ended by Finish before other text goes out.
 * CloseStandardOutput belongs at the end: it turns a kept failure into the exit code, and Out
 * calls after the close write nothing.
 */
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

#include "output_file.h"
#include "play_time.h"

namespace tacemo::play {

namespace {

// The most cells a bar gets, however wide the terminal is.
constexpr int kBarWidth = 30;
// The fewest cells a bar is drawn with, and the narrowest terminal that gets
// one: below it the plain lines read better.
constexpr int kMinBarCells = 5;
constexpr int kMinBarColumns = 24;

// The buffer bounds the result at 511 characters and a terminator. Arguments pass through varargs
// unchecked, so a std::wstring goes in as c_str() with %ls, and a DWORD is cast to match %lu.
std::wstring Format(const wchar_t* format, ...) {
  wchar_t text[512];
  va_list args;
  va_start(args, format);
  vswprintf(text, sizeof(text) / sizeof(text[0]), format, args);
  va_end(args);
  return text;
}

// Has to run straight after the failed call, before anything else can change the thread's last
// error. An error of 0 is replaced because HRESULT_FROM_WIN32(0) is S_OK, and the failure would
// then read as a success.
HRESULT WriteFailure() {
  const DWORD error = GetLastError();
  return HRESULT_FROM_WIN32(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
}

// S_OK, or why not all of text got there. A short count is written on: a full
// disk takes part of a write without an error.
HRESULT Write(HANDLE handle, bool isConsole, const std::wstring& text) {
  // A missing handle counts as success, so a process without standard output can still run. Empty
  // text has to leave here too: WideCharToMultiByte fails on a length of 0, which would be
  // reported as a translation error.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return S_OK;
  DWORD written = 0;
  if (isConsole) {
    if (!WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return WriteFailure();
    }
    return S_OK;
  }
  // The first call only measures. The length is passed explicitly, so no terminator is counted or
  // written.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  // The step is what the last WriteFile took: of 100 bytes with 60 written, the next call offers
  // the 40 from offset 60.
  for (size_t done = 0; done < utf8.size(); done += written) {
    if (!WriteFile(handle, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &written,
                   nullptr)) {
      return WriteFailure();
    }
    // Without this, a write that succeeds but takes nothing would repeat forever.
    if (written == 0) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  }
  return S_OK;
}

// GetConsoleMode succeeds only on a console handle, so files and pipes give false here and get
// UTF-8 from Write.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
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
  // The length is optional; without one the line goes straight on to "in the file".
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

std::wstring GuidText(const GUID& guid) {
  // A GUID in braces takes 38 characters, 39 with the terminator.
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

const wchar_t* MediaGuidName(const GUID& guid) {
  struct Named {
    const GUID* guid;
    const wchar_t* name;
  };
  // The table holds pointers to the GUID constants, and the loop compares the values behind them,
  // so a caller's own copy of a GUID is found too.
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

// The result is negative for an early end: a clock at 6.990 s against an expected 7.000 s gives
// -10 ms. Unset is not the same as 0, which means exactly on time.
std::optional<double> LateMs(const PassRecord& pass) {
  if (!pass.completed || !pass.clocked) return std::nullopt;
  return (pass.clockSeconds - pass.expectedSeconds) * 1000;
}

std::wstring FormatName(const ConnectedType& type) {
  // Tested before the table, which would give the longer "MEDIASUBTYPE_PCM".
  if (type.subType == MEDIASUBTYPE_PCM) return L"PCM";
  const wchar_t* name = MediaGuidName(type.subType);
  return name != nullptr ? name : GuidText(type.subType);
}

std::wstring CompressedName(const ConnectedType& type) {
  // A subtype with a name wins over the format tag. The tag is read only when there is a wave
  // format to take it from, and the bare GUID is the last resort.
  if (type.subType == MEDIASUBTYPE_PCM || MediaGuidName(type.subType) != nullptr) {
    return FormatName(type);
  }
  if (type.hasWaveFormat) return Format(L"format 0x%04X", type.formatTag);
  return GuidText(type.subType);
}

// Members are initialised in the order they are declared, so both handles are set before IsConsole
// reads them. Declaring the flags ahead of the handles would test uninitialised values.
Console::Console()
    : out(GetStdHandle(STD_OUTPUT_HANDLE)),
      err(GetStdHandle(STD_ERROR_HANDLE)),
      outIsConsole(IsConsole(out)),
      errIsConsole(IsConsole(err)) {}

// Both flags are false whatever the handles are, so text takes the UTF-8 path. OutColumns asks
// testColumns before it looks at the flags.
Console::Console(HANDLE out, HANDLE err, const int* columnsNow)
    : out(out), err(err), outIsConsole(false), errIsConsole(false), testColumns(columnsNow) {}

// Tab, newline and carriage return get their short forms, other control characters two hex digits:
// 0x1B becomes "\x1b". A backslash already in the text is not doubled, so the result is for
// reading, not for turning back into the name.
std::wstring OneLine(const std::wstring& text) {
  std::wstring line;
  for (const wchar_t c : text) {
    if (c == L'\t') {
      line += L"\\t";
    } else if (c == L'\n') {
      line += L"\\n";
    } else if (c == L'\r') {
      line += L"\\r";
    } else if (c < 0x20 || c == 0x7F) {
      line += Format(L"\\x%02x", static_cast<unsigned>(c));
    } else {
      line += c;
    }
  }
  return line;
}

void Console::Out(const std::wstring& text) const {
  LockHolder holder(&outLock);
  // After a failure nothing more: a half line followed by whole ones would
  // read as a report.
  if (FAILED(outResult) || outClosed || text.empty()) return;
  // Set before the write, so that CloseOut treats standard output as used even when this first
  // write fails.
  outUsed = true;
  outResult = Write(out, outIsConsole, text);
}

// Standard error has nowhere to report its own failure.
void Console::Err(const std::wstring& text) const { Write(err, errIsConsole, text); }

// The result stays available: a second call finds outClosed set and returns the same value without
// touching the handle again.
HRESULT Console::CloseOut() const {
  LockHolder holder(&outLock);
  // A console is never closed here, but a failed write to it is still returned.
  if (outIsConsole || outClosed || !outUsed || out == nullptr || out == INVALID_HANDLE_VALUE) {
    return outResult;
  }
  // Set under the lock before the handle goes, so an Out call from another thread that was waiting
  // for the lock writes nothing to a closed handle.
  outClosed = true;
  // A pipe's flush waits for its reader: only a file's.
  if (GetFileType(out) == FILE_TYPE_DISK && !FlushFileBuffers(out) && SUCCEEDED(outResult)) {
    outResult = WriteFailure();
  }
  // The close is attempted even after an earlier failure, but its error is kept only if it is the
  // first.
  if (!CloseHandle(out) && SUCCEEDED(outResult)) outResult = WriteFailure();
  // Later GetStdHandle callers get null instead of a closed handle, whose value the system may
  // give to another object.
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  return outResult;
}

// Only a passing code is replaced: 0 becomes kOutputFailed, while a run that ended with 3 keeps 3,
// since its own failure says more. The message goes to standard error because standard output is
// closed by now.
int CloseStandardOutput(const Console& console, int code) {
  const HRESULT hr = console.CloseOut();
  if (SUCCEEDED(hr)) return code;
  console.Err(L"tacemo-play: cannot write to standard output: " + DescribeOutputResult(hr) + L"\n");
  return code == 0 ? static_cast<int>(ExitCode::kOutputFailed) : code;
}

namespace {

// ./tacemo play keeps the terminal's width in this file as it changes: Wine's
// console keeps the width it started with.
int ColumnsFromFile() {
  wchar_t path[MAX_PATH];
  // A length of MAX_PATH or more is the size that would have been needed, and path then holds
  // nothing usable.
  const DWORD length = GetEnvironmentVariableW(L"TACEMO_PLAY_COLUMNS_FILE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  // Sharing for writing lets the file be opened while another process has it open to update the
  // width.
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  // Zero-filled and read one byte short, so atoi finds a terminator. A failed or empty read leaves
  // "", which gives 0.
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
  if (testColumns != nullptr) return *testColumns;
  if (!outIsConsole) return 0;
  // Read at each call, so a width that changes during the run is picked up.
  const int terminal = ColumnsFromFile();
  if (!GetConsoleScreenBufferInfo(out, &info)) return terminal;
  // The console wraps at its own width, which Wine's keeps from its start:
  // a terminal widened beyond it still gets a bar that fits the console.
  const int console = std::min<int>(info.dwSize.X, info.srWindow.Right - info.srWindow.Left + 1);
  if (terminal <= 0) return console;
  // The narrower one wins: a terminal of 200 over a console of 80 gives 80, a terminal of 60 gives
  // 60. Either alone is used when the other is unknown.
  return console > 0 ? std::min(terminal, console) : terminal;
}

bool ProgressView::BarFits(int columns) { return columns >= kMinBarColumns; }

void ProgressView::OnProgress(const Progress& progress) {
  const std::wstring passText =
      progress.passes > 1 ? Format(L"  pass %d/%d", progress.pass, progress.passes) : L"";
  const wchar_t* pausedText = progress.paused ? L"  paused" : L"";
  // Lines are appended and never redrawn, so neither the width nor the bar's state matters here.
  if (mode == ProgressMode::kLines) {
    console->Out(Format(L"position %.3f s of %.3f s, elapsed %.3f s%ls%ls\n",
                        ToSeconds(progress.position), ToSeconds(progress.duration),
                        progress.elapsedSeconds, passText.c_str(), pausedText));
    return;
  }
  if (mode != ProgressMode::kBar) return;
  // The terminal may have been resized since the last drawing.
  if (followConsole) {
    // A width of 0 means it could not be read, and the last known one stays in use.
    const int now = console->OutColumns();
    if (now > 0) columns = now;
  }
  // Never the last column: a terminal that wraps there would start a new line
  // on every redraw.
  const int room = columns - 1;
  std::wstring figures =
      Format(L" %7.2f / %.2f s  elapsed %6.2f s%ls%ls", ToSeconds(progress.position),
             ToSeconds(progress.duration), progress.elapsedSeconds, passText.c_str(), pausedText);
  // Two columns are for the brackets. At 1.50 of 7.00 s the long figures take 35 characters: 80
  // columns leave 79 - 2 - 35 = 42 cells, but 40 columns leave only 2. The short form, without
  // elapsed time and pass, takes 12 and leaves 25.
  if (room - 2 - static_cast<int>(figures.size()) < kMinBarCells) {
    figures = Format(L" %.2f/%.2f s%ls", ToSeconds(progress.position), ToSeconds(progress.duration),
                     progress.paused ? L" paused" : L"");
  }
  // The lower bound matters when even the short figures do not fit: a negative count would make a
  // huge string below.
  const int cells = std::clamp(room - 2 - static_cast<int>(figures.size()), 0, kBarWidth);
  const double fraction =
      progress.duration > 0
          ? std::clamp(static_cast<double>(progress.position) / progress.duration, 0.0, 1.0)
          : 0.0;
  // Rounds to the nearest cell: 1.50 of 7.00 s over 30 cells is 6.43, so 6 are filled. The
  // fraction is at most 1, so filled never exceeds cells and the count of dashes cannot go
  // negative.
  const int filled = static_cast<int>(fraction * cells + 0.5);
  std::wstring line =
      L"[" + std::wstring(filled, L'#') + std::wstring(cells - filled, L'-') + L"]" + figures;
  const size_t fits = static_cast<size_t>(std::max(room, 0));
  if (line.size() > fits) line.resize(fits);
  // A terminal narrowed below the last drawing has wrapped it onto more rows,
  // which a carriage return cannot reach (and widened again, it joins them
  // back into one line): the bar goes on afresh on the next line. Otherwise
  // the drawing covers all of the one before, and never more than fits.
  std::wstring text = L"\r";
  if (barShown && barLength > fits) {
    text = L"\n";
    barLength = 0;
  }
  // Blanks cover the tail of a longer drawing: 60 characters after 64 get 4 blanks. barLength is
  // at most fits here, so the padding cannot reach the last column.
  if (line.size() < barLength) line.append(barLength - line.size(), L' ');
  barLength = line.size();
  console->Out(text + line);
  barShown = true;
}

// Finish ends an open bar first, or the note would run on behind it. The next OnProgress then
// starts a new bar below the note.
void ProgressView::OnNote(const std::wstring& line) {
  if (mode == ProgressMode::kNone) return;
  Finish();
  console->Out(line + L"\n");
}

// May be called at any time and more than once; with no bar on the line it writes nothing.
// Clearing barLength keeps the next bar from being padded for a line it does not cover.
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
    // A stream number of 0 marks a stream without an audio number, which is named by its kind
    // instead.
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
    // Has to come before the test of late, which is unset for a pass without a clock as well and
    // would report a completed pass as "no EC_COMPLETE". Here 14 s of media in 2 s reads as 7.0x
    // real time.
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
    // The word carries the sign, so the number is shown without it: -3.2 gives "3.2 ms before the
    // expected end".
    text += Format(L"EC_COMPLETE after %.3f s, %.1f ms %ls the expected end (%.3f s of media)\n",
                   pass.clockSeconds, std::fabs(*late), *late < 0 ? L"before" : L"after",
                   ToSeconds(pass.played));
  }
  return text;
}

std::wstring DescribeRendered(const PlayRecord& record) {
  if (record.paths.empty()) return L"";
  unsigned long long samples = 0, late = 0, released = 0, gaps = 0;
  // Tells paths that reported zeros from paths that reported nothing; the sums alone are 0 in both
  // cases.
  bool figures = false;
  for (const PathRecord& path : record.paths) {
    if (!path.HasStats()) continue;
    figures = true;
    samples += path.stats.samplesRendered;
    late += path.stats.lateArrivals;
    released += path.stats.lateSamples;
    gaps += path.stats.gaps;
  }
  // With no path reporting figures, the plain sample count is used if the record has one.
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
  // Two different counts: "late" above sums lateArrivals, this one sums lateSamples and is left
  // out at 0.
  if (released != 0) text += Format(L", %llu released late", released);
  // Per stream: a count of one stream must not hide behind another's zero.
  std::wstring unscheduled;
  for (const PathRecord& path : record.paths) {
    // Streams with nothing unscheduled are skipped, so the list can be shorter than the number of
    // streams.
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

std::wstring FormatFileLine(const RunSummary& summary, double mediaSeconds, double wallSeconds) {
  // The Unix path is preferred when there is one. OneLine here and on the message below keeps one
  // file to one line, even with a newline in its name.
  const std::wstring shown = OneLine(summary.unixFile.empty() ? summary.file : summary.unixFile);
  if (summary.status.Ok()) {
    return Format(L"ok      %ls (%.3f s of media in %.3f s)\n", shown.c_str(), mediaSeconds,
                  wallSeconds);
  }
  // In the column "ok" starts, and apart from the name for 130 too.
  std::wstring code = L"exit " + std::to_wstring(static_cast<int>(summary.status.code));
  // "exit 3" is padded from 6 to 8 characters, the width of "ok" and its blanks. "exit 130"
  // already has 8 and grows to 9, so a blank still parts it from the name.
  code.resize(std::max<size_t>(code.size() + 1, 8), L' ');
  return Format(L"%ls%ls: %ls: %ls\n", code.c_str(), shown.c_str(),
                ExitCodeName(summary.status.code), OneLine(summary.status.message).c_str());
}

std::wstring FormatBatchSummary(const BatchSummary& batch) {
  std::wstring text =
      Format(L"%d file%ls: %d passed, %d failed", batch.files, batch.files == 1 ? L"" : L"s",
             batch.passed, batch.files - batch.passed);
  if (!batch.failed.empty()) {
    std::wstring codes;
    // The map is sorted by exit code, so the list is too: one file that ended with 3 and two with
    // 4 give "exit 3: 1, exit 4: 2".
    for (const auto& [code, count] : batch.failed) {
      codes += Format(L"%lsexit %d: %d", codes.empty() ? L"" : L", ", code, count);
    }
    text += L" (" + codes + L")";
  }
  text += Format(L"; %.3f s of media in %.3f s", batch.mediaSeconds, batch.wallSeconds);
  if (batch.interrupted) {
    // With 8 files listed and 5 played, this reads "interrupted, 3 of 8 not played".
    text += Format(L"; interrupted, %d of %d not played", batch.listed - batch.files, batch.listed);
  }
  return text + L"\n";
}

}  // namespace tacemo::play
