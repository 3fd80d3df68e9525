/*
 * Turns the command line into a PlayOptions and builds the --help text, both from one table,
 * kOptions. ParseOptions walks the arguments through ArgumentReader, looks an option up in the
 * table, fetches a value where the row asks for one and calls the row's apply function, which
 * checks and stores it. An apply function answers kRun to go on; another outcome ends the parse at
 * once. Checks that involve two options wait until the arguments are used up, so the order on the
 * command line does not matter to them. AsksForJson reads argv by itself, without the table.
 */
#include "play_options.h"

#include <cmath>
#include <cwchar>

#include "output_paths.h"

namespace tacemo::play {

// Seconds as a plain decimal number; hours of media fit easily.
bool ParseSeconds(const std::wstring& text, double* seconds) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  const double value = std::wcstod(text.c_str(), &end);
  // The number must reach the end of the text: "12s" stops at 's' and is refused. wcstod also
  // reads "inf" and "nan"; a NaN has to be caught here, because both comparisons of the range test
  // below are false for it.
  if (end == text.c_str() || *end != L'\0' || !std::isfinite(value)) return false;
  // 1e7 s is nearly 116 days. *seconds is written only after this test, so a refused text leaves
  // the caller's value as it was.
  if (value < 0 || value > 1e7) return false;
  *seconds = value;
  return true;
}

bool ParseCount(const std::wstring& text, int* count) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  // Text without digits needs no test of its own: wcstol then leaves end at the start, on a
  // character that is not NUL. A number too large for long comes back as LONG_MAX, which the upper
  // bound refuses; the bounds also make the cast to int lossless.
  if (*end != L'\0' || value < 1 || value > 1000000) return false;
  *count = static_cast<int>(value);
  return true;
}

namespace {

// A bound on the processes one run starts: past about 8 the prefix's one
// wineserver is the limit already (docs/performance.md).
constexpr int kMaxJobs = 64;

// Where the help of each option starts in --help.
constexpr size_t kHelpColumn = 20;

// A forward cursor over argv. index is the next unread argument and starts at 1 to pass over the
// program name. Next() does not check the bound, so call it only while Done() is false; Value()
// belongs after the Next() that returned the option's name.
class ArgumentReader {
 public:
  ArgumentReader(int argc, wchar_t** argv) : argc(argc), argv(argv) {}

  bool Done() const { return index >= argc; }

  // The next argument; "--name=value" is split so that Value() returns the part
  // after '='.
  std::wstring Next() {
    std::wstring argument = argv[index++];
    // Drops a value that the previous argument carried and nobody fetched, so that it cannot be
    // taken for this one's.
    inlineValue.reset();
    // Only the long form is split, at the first '=': --write=a=b.wav gives --write and the value
    // a=b.wav. A short -q=1 stays whole and then matches no name in the table.
    if (argument.rfind(L"--", 0) == 0) {
      const size_t equals = argument.find(L'=');
      if (equals != std::wstring::npos) {
        // Copied out before the resize below cuts it off. "--write=" gives a value that is empty
        // but present, so Value() returns it instead of consuming the next argument, and the apply
        // function refuses it.
        inlineValue = argument.substr(equals + 1);
        argument.resize(equals);
      }
    }
    return argument;
  }

  // Lets the parse refuse --json=1: a flag never fetches its value, so the extra text would
  // otherwise be dropped without a word.
  bool HasInlineValue() const { return inlineValue.has_value(); }

  // The part after '=' comes first; otherwise the next argument is consumed whatever it looks
  // like. That is why --from - works, and why --start -5 reaches ParseSeconds, which refuses the
  // negative number. False only when argv has run out.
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

ParseOutcome Fail(std::wstring* error, std::wstring message) {
  *error = std::move(message);
  return ParseOutcome::kError;
}

// Applies a time in seconds to the member of options that field names.
template <std::optional<double> PlayOptions::*field>
ParseOutcome ApplySeconds(const std::wstring& name, const std::wstring& value, PlayOptions* options,
                          std::wstring* error) {
  double seconds = 0;
  if (!ParseSeconds(value, &seconds)) {
    return Fail(error, name + L" needs a time in seconds of 0 or more, not '" + value + L"'");
  }
  // field is fixed at compile time, so each instance is an ordinary function whose address fits
  // OptionSpec::apply. A 0 is stored as a present value, which keeps --timeout 0 distinct from no
  // --timeout at all.
  options->*field = seconds;
  return ParseOutcome::kRun;
}

// The unused parameters are there for the signature the table needs. ParseOptions has already
// refused a value for a flag.
template <bool PlayOptions::*field>
ParseOutcome ApplyFlag(const std::wstring&, const std::wstring&, PlayOptions* options,
                       std::wstring*) {
  options->*field = true;
  return ParseOutcome::kRun;
}

template <std::wstring PlayOptions::*field>
ParseOutcome ApplyOutput(const std::wstring& name, const std::wstring& value, PlayOptions* options,
                         std::wstring* error) {
  if (value.empty()) return Fail(error, name + L" needs a path");
  std::wstring expanded;
  std::wstring why;
  // A trial expansion with 1 as the number: expanded is thrown away, and only whether the pattern
  // can be expanded counts. A bad pattern thus fails on the command line, before anything plays.
  if (!ExpandOutputPattern(value, 1, &expanded, &why)) return Fail(error, name + L": " + why);
  if (!UsableOutputName(value, &why)) return Fail(error, name + L": " + why);
  // The pattern is kept as typed, because %n stands for a different number with each file.
  options->*field = value;
  return ParseOutcome::kRun;
}

template <bool nulSeparated>
ParseOutcome ApplyList(const std::wstring& name, const std::wstring& value, PlayOptions* options,
                       std::wstring* error) {
  if (value.empty()) return Fail(error, name + L" needs a list file, or - for standard input");
  // Appends, so --from and --from0 can be repeated and mixed, and their order is kept. A "-" is
  // stored like a path.
  options->lists.push_back({value, nulSeparated});
  return ParseOutcome::kRun;
}

// Stores nothing in the options: the answer is either agreement with this build or an error. The
// build is told by its pointer size, 8 bytes for x64.
ParseOutcome ApplyArch(const std::wstring&, const std::wstring& value, PlayOptions*,
                       std::wstring* error) {
  // ./tacemo play picks the player by it; here it can only confirm.
  const wchar_t* const own = sizeof(void*) == 8 ? L"x64" : L"x86";
  if (value != L"x64" && value != L"x86") {
    return Fail(error, L"--arch takes x64 or x86, not '" + value + L"'");
  }
  // A known architecture, but the other one. The message names the program to run instead, which
  // an unknown word, refused above, could not give.
  if (value != own) {
    return Fail(error, std::wstring(L"--arch ") + value + L": this is the " + own +
                           L" player; run build/" + value + L"/tacemo-play.exe");
  }
  return ParseOutcome::kRun;
}

ParseOutcome ApplyRate(const std::wstring&, const std::wstring& value, PlayOptions* options,
                       std::wstring* error) {
  // Its own message: a negative factor is not a time.
  wchar_t* end = nullptr;
  const double rate = std::wcstod(value.c_str(), &end);
  // 0 is refused here, unlike in ParseSeconds, while 100 itself passes. isfinite is needed for
  // "nan", which would slip through both comparisons.
  if (value.empty() || *end != L'\0' || !std::isfinite(rate) || rate <= 0 || rate > 100) {
    return Fail(error, L"--rate needs a factor above 0 and up to 100, not '" + value + L"'");
  }
  options->rate = rate;
  // rate alone cannot tell --rate 1 from the default 1.0, and ParseOptions must know the
  // difference when --fast is given.
  options->rateGiven = true;
  return ParseOutcome::kRun;
}

ParseOutcome ApplyModule(const std::wstring&, const std::wstring& value, PlayOptions* options,
                         std::wstring* error) {
  // An empty modulePath stands for the registered filter, so accepting "--module=" would quietly
  // use that one.
  if (value.empty()) return Fail(error, L"--module needs a path");
  options->modulePath = value;
  return ParseOutcome::kRun;
}

ParseOutcome ApplyLoop(const std::wstring&, const std::wstring& value, PlayOptions* options,
                       std::wstring* error) {
  // ParseCount writes straight into the field, and only on success, so loops keeps its default of
  // 1 when the value is refused.
  if (!ParseCount(value, &options->loops)) {
    return Fail(error, L"--loop needs a whole number of at least 1, not '" + value + L"'");
  }
  return ParseOutcome::kRun;
}

ParseOutcome ApplyJobs(const std::wstring&, const std::wstring& value, PlayOptions* options,
                       std::wstring* error) {
  // ParseCount allows up to a million, so the tighter bound is tested after it. With --jobs 65 the
  // field already holds 65 when the error is returned; callers must not use the options after
  // kError.
  if (!ParseCount(value, &options->jobs) || options->jobs > kMaxJobs) {
    return Fail(error, L"--jobs needs a whole number from 1 to " + std::to_wstring(kMaxJobs) +
                           L", not '" + value + L"'");
  }
  return ParseOutcome::kRun;
}

ParseOutcome ApplyStream(const std::wstring&, const std::wstring& value, PlayOptions* options,
                         std::wstring* error) {
  // --stream 0 is refused although 0 in the field means every stream; leaving the option out asks
  // for that. Whether the file has this many streams cannot be known while parsing.
  if (!ParseCount(value, &options->stream)) {
    return Fail(error,
                L"--stream needs an audio stream number of at least 1, not '" + value + L"'");
  }
  return ParseOutcome::kRun;
}

// The player's own, for the workers it starts.
ParseOutcome ApplyBatchWorker(const std::wstring&, const std::wstring& value, PlayOptions* options,
                              std::wstring* error) {
  wchar_t* end = nullptr;
  // The handle travels as a decimal number, held in 64 bits so that it fits whatever the pointer
  // size.
  options->batchWorkerEvent = std::wcstoull(value.c_str(), &end, 10);
  if (value.empty() || *end != L'\0') return Fail(error, L"--batch-worker needs a handle");
  // Set only once the number has been read to its end. Being a flag of its own, it spares
  // batchWorkerEvent from having to mark a worker by some special value.
  options->batchWorker = true;
  return ParseOutcome::kRun;
}

// Ends the parse on the spot, before later arguments and the checks between options: --help
// --bogus shows the help, while --bogus --help is an error.
ParseOutcome ApplyHelp(const std::wstring&, const std::wstring&, PlayOptions*, std::wstring*) {
  return ParseOutcome::kHelp;
}

ParseOutcome ApplyVersion(const std::wstring&, const std::wstring&, PlayOptions*, std::wstring*) {
  return ParseOutcome::kVersion;
}

// Decides what the parse does before it calls apply: kValue fetches a value and fails without one,
// kFlag refuses one.
enum class OptionKind { kFlag, kValue };

// Every option, in the order --help lists them: the parse and --help both
// read it.
struct OptionSpec {
  const wchar_t* name;
  const wchar_t* alias;  // a short spelling, or nullptr
  OptionKind kind;
  // Must be set for a kValue that has help text, because UsageText appends it without testing for
  // nullptr.
  const wchar_t* valueName;  // in --help, for a kValue
  // Its lines in --help, the first beside the name; nullptr: not listed.
  const wchar_t* help;
  // The name as given and its value (empty for a flag).
  ParseOutcome (*apply)(const std::wstring& name, const std::wstring& value, PlayOptions* options,
                        std::wstring* error);
};

constexpr OptionKind kFlag = OptionKind::kFlag;
constexpr OptionKind kValue = OptionKind::kValue;

// A new option takes a row here and, where no template above fits, an apply function. A row whose
// help is nullptr is parsed like the others but left out of --help. Help lines carry no indent of
// their own, since UsageText breaks them at each newline and indents them.
const OptionSpec kOptions[] = {
    {L"--from", nullptr, kValue, L"LIST",
     L"also play the files LIST names, one a line (blank lines\n"
     L"skipped); - reads the list from standard input",
     &ApplyList<false>},
    {L"--from0", nullptr, kValue, L"LIST",
     L"the same with each name ended by a NUL byte, as\n"
     L"find -print0 writes them: any name, a newline in it too",
     &ApplyList<true>},
    {L"--jobs", nullptr, kValue, L"N",
     L"with several files, play N at once, each in a worker\n"
     L"process of its own (default 1); the lines still come\n"
     L"in the files' order",
     &ApplyJobs},
    {L"--fast", nullptr, kFlag, nullptr,
     L"run the graph with no reference clock: each sample is\n"
     L"consumed on arrival, as fast as the source delivers;\n"
     L"the report gives the speed (not with --rate, --pause\n"
     L"or --fail-on-late, which need the clock)",
     &ApplyFlag<&PlayOptions::fast>},
    {L"--module", nullptr, kValue, L"PATH",
     L"load the filter from this Tacemo.ax instead of the\n"
     L"registered one (for an unregistered copy)",
     &ApplyModule},
    {L"--start", nullptr, kValue, L"SECONDS", L"seek here before running",
     &ApplySeconds<&PlayOptions::startSeconds>},
    {L"--stop", nullptr, kValue, L"SECONDS", L"end here instead of at the end of the media",
     &ApplySeconds<&PlayOptions::stopSeconds>},
    {L"--rate", nullptr, kValue, L"FACTOR", L"playback rate, where the upstream filter supports it",
     &ApplyRate},
    {L"--pause", nullptr, kValue, L"SECONDS",
     L"pause this long in the middle of the first pass, then\n"
     L"go on; shows that the pause completes and the\n"
     L"position holds",
     &ApplySeconds<&PlayOptions::pauseSeconds>},
    {L"--pause-at", nullptr, kValue, L"SECONDS", L"where to pause (default: halfway)",
     &ApplySeconds<&PlayOptions::pauseAtSeconds>},
    {L"--loop", nullptr, kValue, L"N", L"play the range N times", &ApplyLoop},
    {L"--stream", nullptr, kValue, L"N",
     L"play only the file's Nth audio stream (default: every\n"
     L"audio stream, each into its own instance of the filter)",
     &ApplyStream},
    {L"--timeout", nullptr, kValue, L"SECONDS",
     L"give up after this much clock time (default: twice the\n"
     L"expected time plus 10 s; 0: never)",
     &ApplySeconds<&PlayOptions::timeoutSeconds>},
    {L"--fail-on-late", nullptr, kFlag, nullptr,
     L"exit 9 when any sample reaches the filter after its due\n"
     L"time (a pipeline too slow to keep up)",
     &ApplyFlag<&PlayOptions::failOnLate>},
    {L"--json", nullptr, kFlag, nullptr, L"print a JSON report at the end, on standard output",
     &ApplyFlag<&PlayOptions::json>},
    {L"--md5", nullptr, kFlag, nullptr,
     L"the MD5 of every byte each stream's renderer consumed,\n"
     L"in its connected format (printed, and stream.md5;\n"
     L"stream.md5Repeatable: whether it repeats between runs)",
     &ApplyFlag<&PlayOptions::md5>},
    {L"--write", nullptr, kValue, L"FILE.wav",
     L"write what each stream's renderer consumed as a WAV\n"
     L"(FILE-2.wav for the second stream, and so on)",
     &ApplyOutput<&PlayOptions::write>},
    {L"--timeline", nullptr, kValue, L"FILE.csv", L"a CSV line per rendered sample and per event",
     &ApplyOutput<&PlayOptions::timeline>},
    {L"--report", nullptr, kValue, L"FILE.html",
     L"a self-contained page: lateness, histogram, gaps\n"
     L"With several files these three take a pattern: %n is\n"
     L"the file's number in the run (from 1), %% a percent",
     &ApplyOutput<&PlayOptions::report>},
    {L"--quiet", L"-q", kFlag, nullptr, L"no progress output", &ApplyFlag<&PlayOptions::quiet>},
    {L"--verbose", nullptr, kFlag, nullptr,
     L"(./tacemo play) show the platform's own diagnostics\n"
     L"instead of sending them to a log",
     &ApplyFlag<&PlayOptions::verbose>},
    {L"--help", L"-h", kFlag, nullptr, L"this text", &ApplyHelp},
    {L"--version", nullptr, kFlag, nullptr, L"the version", &ApplyVersion},
    // ./tacemo play's, which picks the player by it.
    {L"--arch", nullptr, kValue, L"A", nullptr, &ApplyArch},
    {L"--batch-worker", nullptr, kValue, L"HANDLE", nullptr, &ApplyBatchWorker},
};

// Names must match in full, so an abbreviation such as --verb is unknown. The pointer refers to
// the static table and stays valid; nullptr means no such option.
const OptionSpec* FindOption(const std::wstring& name) {
  for (const OptionSpec& option : kOptions) {
    if (name == option.name || (option.alias != nullptr && name == option.alias)) return &option;
  }
  return nullptr;
}

}  // namespace

// Fills *options as it goes, so the result is complete only on kRun. When an option is repeated
// the later value replaces the earlier one, except for the lists, which grow.
ParseOutcome ParseOptions(int argc, wchar_t** argv, PlayOptions* options, std::wstring* error) {
  ArgumentReader reader(argc, argv);
  bool filesOnly = false;
  while (!reader.Done()) {
    const std::wstring name = reader.Next();
    // An empty argument counts as a file name, as does a lone "-", which has no option name after
    // the dash.
    if (filesOnly || name.empty() || name[0] != L'-' || name == L"-") {
      options->files.push_back(name);
      continue;
    }
    // Only the first "--" is dropped: filesOnly is tested before this, so a second one is a file
    // name.
    if (name == L"--") {
      filesOnly = true;
      continue;
    }
    const OptionSpec* const option = FindOption(name);
    if (option == nullptr) return Fail(error, L"unknown option " + name + L" (see --help)");
    std::wstring value;
    if (option->kind == OptionKind::kFlag) {
      if (reader.HasInlineValue()) return Fail(error, name + L" takes no value");
    } else if (!reader.Value(&value)) {
      return Fail(error, name + L" needs a value");
    }
    // value is still empty here for a flag; for the other kind it may be empty too, as after
    // "--write=", and the apply function has to judge that.
    const ParseOutcome outcome = option->apply(name, value, options, error);
    if (outcome != ParseOutcome::kRun) return outcome;
  }
  // Equal times are refused as well: --start 5 --stop 5 leaves nothing to play. This waits for the
  // end of the loop because --stop may come first.
  if (options->startSeconds && options->stopSeconds &&
      *options->stopSeconds <= *options->startSeconds) {
    return Fail(error, L"--stop must come after --start");
  }
  // A place to pause means nothing without a length, so it is refused rather than ignored. The
  // reverse is fine: --pause alone has a default place.
  if (options->pauseAtSeconds && !options->pauseSeconds) {
    return Fail(error, L"--pause-at needs --pause (how long to pause)");
  }
  // Names one conflict, the first in the order below: --fast --rate 1 --pause 2 reports --pause.
  // Testing rateGiven instead of rate makes even --rate 1 a conflict.
  if (options->fast) {
    // Each of these is measured against the reference clock that --fast removes.
    const wchar_t* clocked = options->failOnLate     ? L"--fail-on-late"
                             : options->pauseSeconds ? L"--pause"
                             : options->rateGiven    ? L"--rate"
                                                     : nullptr;
    if (clocked != nullptr) {
      return Fail(error,
                  std::wstring(clocked) + L" needs the reference clock, which --fast removes");
    }
  }
  return ParseOutcome::kRun;
}

// ParseOptions stops at its first error, so with --bogus --json it returns before options->json is
// set. This scan still finds the --json, and a caller can report the error in the form asked for.
// It ends at "--", after which only file names follow.
bool AsksForJson(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--") return false;
    if (argument == L"--json") return true;
  }
  return false;
}

namespace {

// --help around the options' table.
constexpr wchar_t kUsageHead[] =
    L"usage: tacemo-play [options] [FILE...]\n"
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
    L"options:\n";
// Written by hand, unlike the list of options: a change to an exit code has to be repeated here.
constexpr wchar_t kUsageTail[] =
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

}  // namespace

std::wstring UsageText() {
  std::wstring text = kUsageHead;
  for (const OptionSpec& option : kOptions) {
    if (option.help == nullptr) continue;
    std::wstring names = L"  ";
    if (option.alias != nullptr) names += std::wstring(option.alias) + L", ";
    names += option.name;
    if (option.kind == OptionKind::kValue) names += std::wstring(L" ") + option.valueName;
    // "  -q, --quiet" has 13 characters and gets 7 spaces to reach column 20. Names that fill the
    // column get two spaces instead, as "  --pause-at SECONDS" with exactly 20 does, so the first
    // line of their help starts further right. Without this case the subtraction would wrap around
    // for longer names.
    names += names.size() < kHelpColumn ? std::wstring(kHelpColumn - names.size(), L' ') : L"  ";
    text += names;
    for (const wchar_t* line = option.help; *line != L'\0';) {
      const wchar_t* end = std::wcschr(line, L'\n');
      // The last line has no newline after it; end is then the terminating NUL.
      if (end == nullptr) end = line + std::wcslen(line);
      // The first line follows the names and is already in place; only the later ones need the
      // indent.
      if (line != option.help) text += std::wstring(kHelpColumn, L' ');
      text.append(line, end) += L'\n';
      // Steps past the newline, or rests on the NUL, which ends the loop.
      line = *end == L'\n' ? end + 1 : end;
    }
  }
  return text + kUsageTail;
}

}  // namespace tacemo::play
