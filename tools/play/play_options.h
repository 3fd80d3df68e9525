#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "test_hooks.h"

namespace tacemo::play {

// A list of files to play (--from, --from0).
struct FileList {
  std::wstring path;          // "-": standard input
  bool nulSeparated = false;  // --from0: names end with NUL, as find -print0 writes them
};

// What the user asked for on the command line. Times are in seconds as given;
// the player converts them once it knows the media's duration.
struct PlayOptions {
  std::vector<std::wstring> files;  // in the order given; none and no list: the built-in tone
  std::vector<FileList> lists;      // --from and --from0, in the order given
  std::wstring modulePath;          // empty: the registered filter, created through COM
  std::optional<double> startSeconds;
  std::optional<double> stopSeconds;
  double rate = 1.0;
  bool rateGiven = false;  // --rate was on the command line, even at 1
  // No reference clock: the renderer consumes each sample on arrival and the
  // source runs as fast as it delivers.
  bool fast = false;
  std::optional<double> pauseSeconds;    // pause this long in the middle of the first pass
  std::optional<double> pauseAtSeconds;  // where; default halfway between start and stop
  int loops = 1;
  int stream = 0;                        // 1-based among the file's audio streams; 0: every one
  std::optional<double> timeoutSeconds;  // 0: none; unset: from the expected play time
  bool failOnLate = false;  // a sample that reaches the filter after its due time fails the run
  bool json = false;
  // What was delivered. The paths are patterns (output_paths.h).
  bool md5 = false;       // each stream's digest, printed and in the JSON
  std::wstring write;     // the PCM consumed as WAV, FILE-2.wav for the second stream...
  std::wstring timeline;  // a CSV line per sample and event
  std::wstring report;    // a self-contained HTML page
  bool quiet = false;
  bool verbose = false;  // ./tacemo play's: the platform's diagnostics stay on the terminal
  // Many files: how many play at once, each in a worker process of its own.
  int jobs = 1;
  // From the environment, not the command line (test_hooks.h).
  TestHooks test;
  // Set in a worker (--batch-worker EVENT, given by the player that started
  // it): the player's interruption event, inherited.
  bool batchWorker = false;
  unsigned long long batchWorkerEvent = 0;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kError };

// Reads argv (argv[0] is the program). On kError, *error holds the one line to
// show; the options are then incomplete.
ParseOutcome ParseOptions(int argc, wchar_t** argv, PlayOptions* options, std::wstring* error);

// Whether argv asks for the JSON report, even when it does not parse.
bool AsksForJson(int argc, wchar_t** argv);

// The --help text, from the same table as the parse.
std::wstring UsageText();

// A time in seconds of 0 or more, as a plain decimal number.
bool ParseSeconds(const std::wstring& text, double* seconds);
// A whole number from 1 to a million.
bool ParseCount(const std::wstring& text, int* count);

}  // namespace tacemo::play
