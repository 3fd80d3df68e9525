#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "play_options.h"
#include "play_report.h"
#include "play_status.h"

namespace tacemo::play {

class Interruption;

// One file to play, as the user named it.
struct MediaInput {
  std::wstring file;      // a Windows path; empty with unixFile set, or for the built-in tone
  std::wstring unixFile;  // under Wine, by its Unix path (./tacemo play's way)
  std::wstring unixName;  // what the user named: unixFile may be a link to it
};

// How one file of a run of many ended.
struct FileOutcome {
  ExitCode code = ExitCode::kComplete;
  double mediaSeconds = 0;  // played, over every pass
};

// Plays the fileNumber-th file of a run (from 1) and writes its report lines.
using PlayInRun = std::function<FileOutcome(const MediaInput& input, int fileNumber)>;

// How many files a worker plays before a fresh one takes over. The 32-bit
// module takes one of the process's 1,088 thread-local storage slots at each
// load and never frees it, so a 32-bit process plays 1,084 files at most;
// a worker's start costs about 0.15 s (docs/player.md, "Workers").
constexpr int kWorkerFiles = 200;

// A run of many files: each file plays in a worker process (this program again,
// with --batch-worker), --jobs of them at once, so that whatever the platform
// leaks, hangs on or crashes on costs that one file. The report lines come in
// the files' order, then the summary; the result is the first failing file's
// code in that order, or kInterrupted. argv: the player's own command line,
// which each worker gets again.
ExitCode RunBatch(const PlayOptions& options, const std::vector<MediaInput>& inputs, int argc,
                  wchar_t** argv, const Console& console, const Interruption* interruption);

// The worker's side: reads one file a line from standard input, plays it with
// play, writes its report lines and an end mark on standard output, until
// standard input ends. The player's interruption event (inherited, named by
// --batch-worker) raises this process's own.
int RunBatchWorker(const PlayOptions& options, Interruption* interruption, const PlayInRun& play);

}  // namespace tacemo::play
