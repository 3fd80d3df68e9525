#include "play_options.h"

#include <cmath>
#include <cwchar>

#include "output_paths.h"

namespace tacemo::play {

namespace {

// A bound on the processes one run starts: past about 8 the prefix's one
// wineserver is the limit already (docs/performance.md).
constexpr int kMaxJobs = 64;

// Seconds as a plain decimal number; hours of media fit easily.
bool ParseSeconds(const std::wstring& text, double* seconds) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  const double value = std::wcstod(text.c_str(), &end);
  if (end == text.c_str() || *end != L'\0' || !std::isfinite(value)) return false;
  if (value < 0 || value > 1e7) return false;
  *seconds = value;
  return true;
}

bool ParseCount(const std::wstring& text, int* count) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  if (*end != L'\0' || value < 1 || value > 1000000) return false;
  *count = static_cast<int>(value);
  return true;
}

class ArgumentReader {
 public:
  ArgumentReader(int argc, wchar_t** argv) : argc(argc), argv(argv) {}

  bool Done() const { return index >= argc; }

  // The next argument; "--name=value" is split so that Value() returns the part
  // after '='.
  std::wstring Next() {
    std::wstring argument = argv[index++];
    inlineValue.reset();
    if (argument.rfind(L"--", 0) == 0) {
      const size_t equals = argument.find(L'=');
      if (equals != std::wstring::npos) {
        inlineValue = argument.substr(equals + 1);
        argument.resize(equals);
      }
    }
    return argument;
  }

  bool HasInlineValue() const { return inlineValue.has_value(); }

  bool Value(std::wstring* value) {
    if (inlineValue) {
      *value = *inlineValue;
      inlineValue.reset();
      return true;
    }
    if (index >= argc) return false;
    *value = argv[index++];
    return true;
  }

 private:
  const int argc;
  wchar_t** const argv;
  int index = 1;
  std::optional<std::wstring> inlineValue;
};

}  // namespace

ParseOutcome ParseOptions(int argc, wchar_t** argv, PlayOptions* options, std::wstring* error) {
  ArgumentReader reader(argc, argv);
  bool filesOnly = false;
  auto fail = [error](std::wstring message) {
    *error = std::move(message);
    return ParseOutcome::kError;
  };
  while (!reader.Done()) {
    const std::wstring name = reader.Next();
    if (filesOnly || name.empty() || name[0] != L'-' || name == L"-") {
      options->files.push_back(name);
      continue;
    }
    if (name == L"--") {
      filesOnly = true;
      continue;
    }
    const bool isFlag = name == L"-h" || name == L"--help" || name == L"--version" ||
                        name == L"--json" || name == L"-q" || name == L"--quiet" ||
                        name == L"--fail-on-late" || name == L"--verbose" || name == L"--fast" ||
                        name == L"--md5";
    if (isFlag) {
      if (reader.HasInlineValue()) return fail(name + L" takes no value");
      if (name == L"-h" || name == L"--help") return ParseOutcome::kHelp;
      if (name == L"--version") return ParseOutcome::kVersion;
      if (name == L"--json") options->json = true;
      if (name == L"--fail-on-late") options->failOnLate = true;
      if (name == L"--verbose") options->verbose = true;
      if (name == L"--fast") options->fast = true;
      if (name == L"--md5") options->md5 = true;
      if (name == L"-q" || name == L"--quiet") options->quiet = true;
      continue;
    }
    std::wstring value;
    const bool known =
        name == L"--module" || name == L"--start" || name == L"--stop" || name == L"--rate" ||
        name == L"--pause" || name == L"--pause-at" || name == L"--loop" || name == L"--timeout" ||
        name == L"--stream" || name == L"--test-bar-columns" || name == L"--test-start-late" ||
        name == L"--arch" || name == L"--from" || name == L"--from0" || name == L"--write" ||
        name == L"--timeline" || name == L"--report" || name == L"--jobs" ||
        name == L"--test-worker-files" || name == L"--batch-worker";
    if (!known) return fail(L"unknown option " + name + L" (see --help)");
    if (!reader.Value(&value)) return fail(name + L" needs a value");

    double seconds = 0;
    if (name == L"--arch") {
      // ./tacemo play picks the player by it; here it can only confirm.
      const wchar_t* const own = sizeof(void*) == 8 ? L"x64" : L"x86";
      if (value != L"x64" && value != L"x86") {
        return fail(L"--arch takes x64 or x86, not '" + value + L"'");
      }
      if (value != own) {
        return fail(std::wstring(L"--arch ") + value + L": this is the " + own +
                    L" player; run build/" + value + L"/tacemo-play.exe");
      }
    } else if (name == L"--rate") {
      // Its own message: a negative factor is not a time.
      wchar_t* end = nullptr;
      const double rate = std::wcstod(value.c_str(), &end);
      if (value.empty() || *end != L'\0' || !std::isfinite(rate) || rate <= 0 || rate > 100) {
        return fail(L"--rate needs a factor above 0 and up to 100, not '" + value + L"'");
      }
      options->rate = rate;
      options->rateGiven = true;
    } else if (name == L"--module") {
      if (value.empty()) return fail(L"--module needs a path");
      options->modulePath = value;
    } else if (name == L"--write" || name == L"--timeline" || name == L"--report") {
      if (value.empty()) return fail(name + L" needs a path");
      std::wstring expanded;
      std::wstring why;
      if (!ExpandOutputPattern(value, 1, &expanded, &why)) return fail(name + L": " + why);
      if (!UsableOutputName(value, &why)) return fail(name + L": " + why);
      (name == L"--write"      ? options->write
       : name == L"--timeline" ? options->timeline
                               : options->report) = value;
    } else if (name == L"--from" || name == L"--from0") {
      if (value.empty()) return fail(name + L" needs a list file, or - for standard input");
      options->lists.push_back({value, name == L"--from0"});
    } else if (name == L"--loop") {
      if (!ParseCount(value, &options->loops)) {
        return fail(L"--loop needs a whole number of at least 1, not '" + value + L"'");
      }
    } else if (name == L"--jobs") {
      if (!ParseCount(value, &options->jobs) || options->jobs > kMaxJobs) {
        return fail(L"--jobs needs a whole number from 1 to " + std::to_wstring(kMaxJobs) +
                    L", not '" + value + L"'");
      }
    } else if (name == L"--test-worker-files") {
      if (!ParseCount(value, &options->testWorkerFiles)) {
        return fail(L"--test-worker-files needs a whole number of at least 1, not '" + value +
                    L"'");
      }
    } else if (name == L"--batch-worker") {
      // The player's own, for the workers it starts.
      wchar_t* end = nullptr;
      options->batchWorkerEvent = std::wcstoull(value.c_str(), &end, 10);
      if (value.empty() || *end != L'\0') return fail(L"--batch-worker needs a handle");
      options->batchWorker = true;
    } else if (name == L"--test-bar-columns") {
      if (!ParseCount(value, &options->testBarColumns)) {
        return fail(L"--test-bar-columns needs a whole number of at least 1, not '" + value + L"'");
      }
    } else if (name == L"--stream") {
      if (!ParseCount(value, &options->stream)) {
        return fail(L"--stream needs an audio stream number of at least 1, not '" + value + L"'");
      }
    } else if (!ParseSeconds(value, &seconds)) {
      return fail(name + L" needs a time in seconds of 0 or more, not '" + value + L"'");
    } else if (name == L"--start") {
      options->startSeconds = seconds;
    } else if (name == L"--stop") {
      options->stopSeconds = seconds;
    } else if (name == L"--pause") {
      options->pauseSeconds = seconds;
    } else if (name == L"--pause-at") {
      options->pauseAtSeconds = seconds;
    } else if (name == L"--test-start-late") {
      options->testStartLateSeconds = seconds;
    } else if (name == L"--timeout") {
      options->timeoutSeconds = seconds;
    }
  }
  if (options->startSeconds && options->stopSeconds &&
      *options->stopSeconds <= *options->startSeconds) {
    return fail(L"--stop must come after --start");
  }
  if (options->pauseAtSeconds && !options->pauseSeconds) {
    return fail(L"--pause-at needs --pause (how long to pause)");
  }
  if (options->fast) {
    // Each of these is measured against the reference clock that --fast removes.
    const wchar_t* clocked = options->failOnLate             ? L"--fail-on-late"
                             : options->pauseSeconds         ? L"--pause"
                             : options->rateGiven            ? L"--rate"
                             : options->testStartLateSeconds ? L"--test-start-late"
                                                             : nullptr;
    if (clocked != nullptr) {
      return fail(std::wstring(clocked) + L" needs the reference clock, which --fast removes");
    }
  }
  return ParseOutcome::kRun;
}

bool AsksForJson(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--") return false;
    if (argument == L"--json") return true;
  }
  return false;
}

const wchar_t* UsageText() {
  return L"usage: tacemo-play [options] [FILE...]\n"
         L"\n"
         L"Plays the audio of each FILE in turn through a DirectShow filter graph,\n"
         L"each audio stream into its own instance of Velostra Tacemo, the silent\n"
         L"audio renderer, and waits for EC_COMPLETE; video and other streams stay\n"
         L"unconnected. Any audio the platform decodes to PCM plays. Without FILE it\n"
         L"plays a built-in 3 s tone (48 kHz, stereo, 16-bit). Ctrl-C stops the graph,\n"
         L"reports and exits 130.\n"
         L"With several files (or --from), each file gets one line of its own, in\n"
         L"the list's order (with --json, one JSON report a line), then a summary\n"
         L"line. Each file plays in a worker process, so that a crash or a hang costs\n"
         L"that file alone. The exit code is that of the first file in the list that\n"
         L"failed, 0 when all passed, and 130 after Ctrl-C, once the lines of the\n"
         L"files playing are out.\n"
         L"\n"
         L"options:\n"
         L"  --from LIST       also play the files LIST names, one a line (blank lines\n"
         L"                    skipped); - reads the list from standard input\n"
         L"  --from0 LIST      the same with each name ended by a NUL byte, as\n"
         L"                    find -print0 writes them: any name, a newline in it too\n"
         L"  --jobs N          with several files, play N at once, each in a worker\n"
         L"                    process of its own (default 1); the lines still come\n"
         L"                    in the files' order\n"
         L"  --fast            run the graph with no reference clock: each sample is\n"
         L"                    consumed on arrival, as fast as the source delivers;\n"
         L"                    the report gives the speed (not with --rate, --pause\n"
         L"                    or --fail-on-late, which need the clock)\n"
         L"  --module PATH     load the filter from this Tacemo.ax instead of the\n"
         L"                    registered one (for an unregistered copy)\n"
         L"  --start SECONDS   seek here before running\n"
         L"  --stop SECONDS    end here instead of at the end of the media\n"
         L"  --rate FACTOR     playback rate, where the upstream filter supports it\n"
         L"  --pause SECONDS   pause this long in the middle of the first pass, then\n"
         L"                    go on; shows that the pause completes and the\n"
         L"                    position holds\n"
         L"  --pause-at SECONDS  where to pause (default: halfway)\n"
         L"  --loop N          play the range N times\n"
         L"  --stream N        play only the file's Nth audio stream (default: every\n"
         L"                    audio stream, each into its own instance of the filter)\n"
         L"  --timeout SECONDS give up after this much clock time (default: twice the\n"
         L"                    expected time plus 10 s; 0: never)\n"
         L"  --fail-on-late    exit 9 when any sample reaches the filter after its due\n"
         L"                    time (a pipeline too slow to keep up)\n"
         L"  --json            print a JSON report at the end, on standard output\n"
         L"  --md5             the MD5 of every byte each stream's renderer consumed,\n"
         L"                    in its connected format (printed, and stream.md5;\n"
         L"                    stream.md5Repeatable: whether it repeats between runs)\n"
         L"  --write FILE.wav  write what each stream's renderer consumed as a WAV\n"
         L"                    (FILE-2.wav for the second stream, and so on)\n"
         L"  --timeline FILE.csv  a CSV line per rendered sample and per event\n"
         L"  --report FILE.html   a self-contained page: lateness, histogram, gaps\n"
         L"                    With several files these three take a pattern: %n is\n"
         L"                    the file's number in the run (from 1), %% a percent\n"
         L"  -q, --quiet       no progress output\n"
         L"  --verbose         (./tacemo play) show the platform's own diagnostics\n"
         L"                    instead of sending them to a log\n"
         L"  -h, --help        this text\n"
         L"  --version         the version\n"
         L"\n"
         L"exit codes:\n"
         L"  0  EC_COMPLETE          4  no audio stream or no PCM path to the filter\n"
         L"  1  other failure        5  filter not registered or module not loadable\n"
         L"  2  bad command line     6  EC_ERRORABORT or another error event\n"
         L"  3  no file to play      7  time-out\n"
         L"     (3: not found, or a directory, FIFO, device or socket: the line says)\n"
         L"  8  the source ended early: the filter rendered much less than the range\n"
         L"  9  a sample arrived late (--fail-on-late)\n"
         L"  10 crashed\n"
         L"  129, 130, 143 interrupted: a hang-up (the console closed), Ctrl-C, and a\n"
         L"     log-off or shut-down (SIGHUP, SIGINT and SIGTERM under ./tacemo play)\n"
         L"  11 an output of --write, --timeline or --report, or standard output,\n"
         L"     cannot be written (none is left half written), or --write met a\n"
         L"     format change mid-stream\n";
}

}  // namespace tacemo::play
