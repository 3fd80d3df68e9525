#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph_facts.h"
#include "object/critical_lock.h"
#include "play_status.h"

namespace tacemo::play {

// Standard output and standard error. A console gets wide text as it is; a file
// or pipe gets UTF-8. Standard output is an output like a file: every write
// is checked and the first failure kept, for CloseOut. The main thread and
// the watchdog's write.
class Console {
 public:
  Console();
  // For tests: writes go to these handles as to files, and OutColumns() is
  // what columnsNow points at when asked, as a terminal's width as it is
  // resized. Not owned.
  Console(HANDLE out, HANDLE err, const int* columnsNow);
  bool OutIsTerminal() const { return outIsConsole; }
  // The width of the console window standard output shows in; 0 when it is
  // not a console or the width cannot be read.
  int OutColumns() const;
  void Out(const std::wstring& text) const EXCLUDES(outLock);
  void Err(const std::wstring& text) const;
  // Flushes standard output where it is a file and closes it: S_OK, or the
  // first failure of any write, the flush or the close (which count only
  // once anything was written: a run with nothing to say may have no
  // standard output at all). Nothing is written to it afterwards.
  HRESULT CloseOut() const EXCLUDES(outLock);

 private:
  HANDLE out;
  HANDLE err;
  bool outIsConsole;
  bool errIsConsole;
  mutable CriticalLock outLock;
  mutable HRESULT outResult GUARDED_BY(outLock) = S_OK;
  mutable bool outClosed GUARDED_BY(outLock) = false;
  mutable bool outUsed GUARDED_BY(outLock) = false;  // a write was made
  const int* testColumns = nullptr;                  // not owned
};

// The process's exit code once standard output is closed: code, or
// kOutputFailed with a line saying why when the run passed but standard
// output did not take all of it.
int CloseStandardOutput(const Console& console, int code);

// text with its control characters written out ("\t", "\n", "\x1b"), for
// a file name in a line that must stay one line; the JSON report keeps the
// name as it is.
std::wstring OneLine(const std::wstring& text);

enum class ProgressMode {
  kBar,    // a terminal: one line redrawn in place
  kLines,  // a file or pipe: a plain line every second
  kNone,   // quiet, or standard output carries the JSON report
};

// The progress display and the player's other human-readable lines.
class ProgressView : public PlayObserver {
 public:
  // columns: the terminal's width, for kBar; followConsole: read it again at
  // each drawing, so that a resized terminal never wraps the bar.
  ProgressView(const Console* console, ProgressMode mode, int columns, bool followConsole)
      : console(console), mode(mode), columns(columns), followConsole(followConsole) {}

  // Whether a bar fits a terminal this wide; narrower ones get kLines.
  static bool BarFits(int columns);

  void OnProgress(const Progress& progress) override;
  void OnNote(const std::wstring& line) override;
  DWORD ProgressIntervalMs() const override { return mode == ProgressMode::kBar ? 100 : 1000; }
  ProgressMode Mode() const { return mode; }

  // Ends a bar in progress, so that what follows starts on a line of its own.
  void Finish();

 private:
  const Console* const console;  // not owned
  const ProgressMode mode;
  int columns;
  const bool followConsole;
  bool barShown = false;
  size_t barLength = 0;  // of the line drawn last, padding included: the next one covers it
};

// Everything the run found out, for the closing lines and the JSON report.
// Pointers are null for the stages the run did not reach.
struct RunSummary {
  std::wstring file;
  std::wstring unixFile;  // the Unix path it was given by, under Wine; else empty
  bool builtInTone = false;
  std::wstring modulePath;  // the .ax file that ran, when known
  bool moduleLoadedDirectly = false;
  const GraphFacts* facts = nullptr;
  const PlayPlan* plan = nullptr;
  const PlayRecord* record = nullptr;
  double reportedRate = 1.0;  // IMediaSeeking::GetRate after the rate was set
  std::wstring rateNote;      // set when the graph runs at another rate than asked
  // --md5: per audio path, the digest of what its renderer consumed; empty
  // without --md5, and an empty digest where hashing failed.
  std::vector<std::wstring> md5;
  PlayStatus status;
};

// "Playing ..." and the media and path lines, before the run.
std::wstring DescribeGraph(const std::wstring& file, const GraphFacts& facts);
// The closing line of each pass.
std::wstring DescribeOutcome(const PlayPlan& plan, const PlayRecord& record);
// The last line: what the filter rendered and what went wrong, over every
// audio path.
std::wstring DescribeRendered(const PlayRecord& record);
// The report --json prints: one JSON object, newline-terminated
// (play_json.cpp).
std::wstring FormatJsonReport(const RunSummary& summary);

// Names shared by the lines and the JSON report.
// "{...}", as StringFromGUID2 writes it.
std::wstring GuidText(const GUID& guid);
// "MEDIATYPE_Audio" and the like; null for a GUID the report has no name for.
const wchar_t* MediaGuidName(const GUID& guid);
// "PCM", or the subtype's name or GUID.
std::wstring FormatName(const ConnectedType& type);
// "PCM", "MEDIASUBTYPE_IEEE_FLOAT", or the WAVE format tag of a compressed
// stream ("format 0x0055"), which says more than its subtype GUID.
std::wstring CompressedName(const ConnectedType& type);
// How long after the expected end EC_COMPLETE came; unset for a pass that
// did not complete or ran with no clock.
std::optional<double> LateMs(const PassRecord& pass);

// A run of many files: each file's outcome, counted as it ends.
struct BatchSummary {
  int listed = 0;  // files named
  int files = 0;   // files played, the one an interruption ended included
  int passed = 0;
  std::map<int, int> failed;            // exit code: files that ended with it
  double mediaSeconds = 0;              // played, over every file
  double wallSeconds = 0;               // the whole run
  ExitCode code = ExitCode::kComplete;  // the first failure's; kInterrupted after Ctrl-C
  bool interrupted = false;
};

// One file's line in a run of many, without --json.
std::wstring FormatFileLine(const RunSummary& summary, double mediaSeconds, double wallSeconds);
// The last line of a run of many, as text and as JSON.
std::wstring FormatBatchSummary(const BatchSummary& batch);
std::wstring FormatJsonBatchSummary(const BatchSummary& batch);  // play_json.cpp

}  // namespace tacemo::play
