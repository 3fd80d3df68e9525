// tacemo-play: renders media files, one after the other, through a DirectShow
// filter graph whose audio ends in Velostra Tacemo, and waits for EC_COMPLETE.

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "crash_report.h"
#include "file_lists.h"
#include "graph_builder.h"
#include "graph_runner.h"
#include "interruption.h"
#include "output_paths.h"
#include "play_options.h"
#include "play_outputs.h"
#include "play_report.h"
#include "play_status.h"
#include "play_time.h"
#include "stopwatch.h"
#include "support/long_path.h"
#include "tone_wav.h"
#include "watchdog.h"
#include "wine_paths.h"

namespace tacemo::play {

namespace {

// Without --timeout: graph building gets this long, and the run twice its
// expected time plus the slack below.
constexpr double kBuildLimitSeconds = 60;
constexpr double kRunSlackSeconds = 10;
// How long past the time-out the watchdog waits for the player's own clean
// stop before it ends the process.
constexpr double kWatchdogGraceSeconds = 3;

// ./tacemo play sends the platform's own diagnostics (GStreamer's and Wine's
// lines on standard error) to a log and names it here; a failure line points
// to it when anything was written there.
std::wstring PlatformLogNote() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TACEMO_PLAY_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return L"";
  if (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0) return L"";
  // The name the user's shell knows, where ./tacemo play gives it.
  wchar_t shown[MAX_PATH];
  const DWORD shownLength = GetEnvironmentVariableW(L"TACEMO_PLAY_LOG_UNIX", shown, MAX_PATH);
  const wchar_t* name = shownLength != 0 && shownLength < MAX_PATH ? shown : path;
  return std::wstring(L" (the platform's diagnostics: ") + name + L"; --verbose shows them)";
}

// With --json a crash reports too, from what the run knew when it was
// published: the crash filter can format nothing safely itself.
void PublishCrashJson(const PlayOptions& options, const RunSummary& summary) {
  if (!options.json) return;
  RunSummary known = summary;
  known.status = PlayStatus::Fail(ExitCode::kCrashed, L"\x01");
  SetCrashJson(FormatJsonReport(known));
}

class ComApartment {
 public:
  ComApartment()
      : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT Result() const { return result; }

 private:
  const HRESULT result;
};

// Deletes the built-in tone's file when the run ends.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (path.empty()) return;
    SetCrashCleanupFile(L"");
    DeleteFileW(path.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void Own(const std::wstring& owned) {
    path = owned;
    SetCrashCleanupFile(path);  // a crash deletes it too
  }

 private:
  std::wstring path;
};

std::wstring FullPath(const std::wstring& path) {
  std::wstring full;
  return support::LongFullPath(path.c_str(), &full) ? full : path;
}

std::wstring FromEnvironment(const wchar_t* name) {
  const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return L"";
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), length));
  return value;
}

// path is what the player opens, shown what the user named. Only a regular
// file goes to the graph: the source filter would block for ever on a FIFO
// with no writer, and read a device such as /dev/zero without end.
PlayStatus CheckMediaFile(const std::wstring& path, const std::wstring& shown) {
  // URLs go to the graph as they are; its source filters open them.
  if (path.find(L"://") != std::wstring::npos) return PlayStatus::Success();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    switch (GetLastError()) {
      case ERROR_INVALID_PARAMETER:
        // Wine's answer for a Unix file that is neither a file nor a
        // directory; it opens none of them as a file.
        return PlayStatus::Fail(ExitCode::kFileNotFound,
                                L"not a regular file (a FIFO, a device or a socket): " + shown);
      case ERROR_INVALID_NAME:
        return PlayStatus::Fail(ExitCode::kFileNotFound,
                                L"the platform cannot open a file of this name: " + shown);
      case ERROR_ACCESS_DENIED:
        return PlayStatus::Fail(ExitCode::kFileNotFound, L"access denied: " + shown);
      default:
        return PlayStatus::Fail(ExitCode::kFileNotFound, L"file not found: " + shown);
    }
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return PlayStatus::Fail(ExitCode::kFileNotFound, L"not a file but a directory: " + shown);
  }
  if (attributes & FILE_ATTRIBUTE_DEVICE) {
    return PlayStatus::Fail(ExitCode::kFileNotFound, L"not a file but a device: " + shown);
  }
  return PlayStatus::Success();
}

// Without --timeout: twice the time the run takes at rate, plus slack.
void SetDefaultDeadline(const PlayOptions& options, const Stopwatch& stopwatch, double rate,
                        PlayPlan* plan) {
  if (options.timeoutSeconds) return;
  const double expected =
      plan->loops * ToSeconds(plan->stop - plan->start) / rate + plan->pauseSeconds;
  plan->deadlineSeconds = stopwatch.Seconds() + 2 * expected + kRunSlackSeconds;
}

// Turns the options into media times once the duration is known.
PlayStatus MakePlan(const PlayOptions& options, const GraphFacts& facts, const Stopwatch& stopwatch,
                    PlayPlan* plan) {
  const REFERENCE_TIME duration = facts.duration;
  plan->seek = options.startSeconds || options.stopSeconds;
  if (duration <= 0 && plan->seek) {
    return PlayStatus::Fail(ExitCode::kUsage,
                            L"the graph reports no duration for the media, so it cannot seek");
  }
  plan->start = ToReferenceTime(options.startSeconds.value_or(0));
  plan->stop =
      options.stopSeconds ? std::min(ToReferenceTime(*options.stopSeconds), duration) : duration;
  const std::wstring length = FormatSeconds(ToSeconds(duration));
  if (plan->seek && plan->start >= duration) {
    return PlayStatus::Fail(ExitCode::kUsage,
                            L"--start is at or beyond the end of the media (" + length + L")");
  }
  if (plan->seek && plan->stop <= plan->start) {
    return PlayStatus::Fail(ExitCode::kUsage, L"--stop must come after --start");
  }
  plan->duration = duration;
  plan->fast = options.fast;
  plan->rate = options.rate;
  plan->loops = options.loops;
  if (options.pauseSeconds) {
    plan->pauseSeconds = *options.pauseSeconds;
    plan->pauseAt = options.pauseAtSeconds ? ToReferenceTime(*options.pauseAtSeconds)
                                           : plan->start + (plan->stop - plan->start) / 2;
    if (*plan->pauseAt < plan->start || *plan->pauseAt >= plan->stop) {
      return PlayStatus::Fail(ExitCode::kUsage,
                              L"--pause-at must fall between the start and the stop position");
    }
  }
  if (options.timeoutSeconds && *options.timeoutSeconds > 0) {
    plan->deadlineSeconds = *options.timeoutSeconds;
  }
  SetDefaultDeadline(options, stopwatch, plan->rate, plan);
  return PlayStatus::Success();
}

// What a run found out; outlives the graph, for the report.
struct RunState {
  explicit RunState(OutputRequest request) : outputs(std::move(request)) {}
  GraphFacts facts;
  PlayPlan plan;
  PlayRecord record;
  RunSummary summary;
  // Outlives the graph, whose Close clears the observers it feeds.
  PlayOutputs outputs;
};

// Everything up to the release of the graph, which happens on return while the
// watchdog still guards it.
PlayStatus PlayFile(const PlayOptions& options, const MediaInput& input, const Stopwatch& stopwatch,
                    const Console& console, ProgressView* view, Watchdog* watchdog,
                    const Interruption* interruption, TemporaryFile* tone, RunState* state) {
  RunSummary& summary = state->summary;
  if (options.timeoutSeconds) {
    if (*options.timeoutSeconds > 0) {
      watchdog->Arm(*options.timeoutSeconds + kWatchdogGraceSeconds, L"building the graph");
    }
  } else {
    watchdog->Arm(kBuildLimitSeconds, L"building the graph");
  }

  if (input.file.empty() && input.unixFile.empty()) {
    summary.file = ToneWavPath();
    summary.builtInTone = true;
    const HRESULT hr = WriteToneWav(summary.file, kToneDurationMs);
    if (FAILED(hr)) {
      return PlayStatus::Fail(
          ExitCode::kFailure,
          L"cannot write the built-in tone to " + summary.file + L" (" + DescribeResult(hr) + L")");
    }
    tone->Own(summary.file);
  } else if (!input.unixFile.empty()) {
    summary.unixFile = input.unixName;
    const std::optional<std::wstring> dos = DosNameOfUnixPath(input.unixFile);
    if (!dos) {
      return PlayStatus::Fail(ExitCode::kFileNotFound,
                              L"the platform maps no file name to " + input.unixFile);
    }
    summary.file = *dos;
  } else {
    summary.file = FullPath(input.file);
  }
  summary.moduleLoadedDirectly = !options.modulePath.empty();
  if (summary.moduleLoadedDirectly) summary.modulePath = FullPath(options.modulePath);
  if (options.json) watchdog->ReportAsJson(summary);
  PublishCrashJson(options, summary);
  if (interruption->Raised()) {
    return PlayStatus::Fail(ExitCode::kInterrupted, L"interrupted before the graph ran");
  }
  PlayStatus status =
      CheckMediaFile(summary.file, summary.unixFile.empty() ? summary.file : summary.unixFile);
  if (!status.Ok()) return status;
  status = state->outputs.OpenFiles();
  if (!status.Ok()) return status;

  ComApartment apartment;
  if (FAILED(apartment.Result())) {
    return PlayStatus::Fail(ExitCode::kFailure, L"COM does not initialise (" +
                                                    DescribeResult(apartment.Result()) + L")");
  }
  if (!summary.moduleLoadedDirectly) summary.modulePath = RegisteredModulePath();
  if (options.json) watchdog->ReportAsJson(summary);
  PublishCrashJson(options, summary);
  // Released on return, the builder and the runner first.
  PlayGraph graph;
  GraphBuilder builder(&graph);
  GraphRunner runner(&graph, &stopwatch);
  runner.SetInterruption(interruption->Handle());
  if (options.test.startLateSeconds) {
    runner.SetTestStartLate(ToReferenceTime(*options.test.startLateSeconds));
  }
  status = builder.CreateGraph();
  if (!status.Ok()) return status;
  status = builder.AddRenderer(summary.moduleLoadedDirectly ? summary.modulePath : L"");
  if (!status.Ok()) return status;
  status = builder.Build(summary.file, options.stream, &state->facts);
  builder.Inspect(&state->facts);
  summary.facts = &state->facts;
  PublishCrashJson(options, summary);
  if (!status.Ok()) return status;
  status = MakePlan(options, state->facts, stopwatch, &state->plan);
  if (!status.Ok()) return status;
  summary.plan = &state->plan;
  status = runner.Prepare(state->plan);
  if (!status.Ok()) return status;
  summary.reportedRate = runner.ReportedRate();
  if (std::fabs(summary.reportedRate - options.rate) > 1e-6) {
    wchar_t note[200];
    swprintf(note, sizeof(note) / sizeof(note[0]),
             L"rate %g asked for, but the graph runs at %g: the upstream filter took the rate "
             L"and ignores it",
             options.rate, summary.reportedRate);
    summary.rateNote = note;
  }
  // The graph may run at another rate than the one asked for.
  SetDefaultDeadline(options, stopwatch, summary.reportedRate, &state->plan);
  if (interruption->Raised()) {
    return PlayStatus::Fail(ExitCode::kInterrupted, L"interrupted before the graph ran");
  }

  status = state->outputs.Attach(&graph, state->facts);
  if (!status.Ok()) return status;

  PublishCrashJson(options, summary);
  if (state->plan.deadlineSeconds) {
    watchdog->Arm(*state->plan.deadlineSeconds + kWatchdogGraceSeconds, L"playing");
  } else {
    watchdog->Disarm();
  }
  const bool talk = view->Mode() != ProgressMode::kNone;
  if (talk) {
    console.Out(DescribeGraph(OneLine(summary.unixFile.empty() ? summary.file : summary.unixFile),
                              state->facts));
  }
  if (talk && !summary.rateNote.empty()) console.Out(L"note: " + summary.rateNote + L"\n");
  status = runner.Play(state->plan, view, &state->record);
  summary.record = &state->record;
  view->Finish();
  if (talk) {
    console.Out(DescribeOutcome(state->plan, state->record));
    console.Out(DescribeRendered(state->record));
  }
  if (status.Ok()) {
    status = JudgeRendered(state->plan, summary.reportedRate, state->facts, state->record,
                           options.failOnLate);
  }
  watchdog->SetStage(L"stopping the graph");
  return status;
}

// The outputs of the fileNumber-th file of the run (from 1); the patterns
// were checked with the command line.
OutputRequest RequestFor(const PlayOptions& options, int fileNumber) {
  OutputRequest request;
  request.md5 = options.md5;
  std::wstring error;
  for (auto [pattern, path] : {std::make_pair(&options.write, &request.write),
                               std::make_pair(&options.timeline, &request.timeline),
                               std::make_pair(&options.report, &request.report)}) {
    if (!pattern->empty()) ExpandOutputPattern(*pattern, fileNumber, path, &error);
  }
  return request;
}

// The digests' lines, as md5sum prints them: the digest, then what it is of.
std::wstring DigestLines(const RunSummary& summary) {
  std::wstring text;
  const std::wstring& shown = summary.unixFile.empty() ? summary.file : summary.unixFile;
  for (size_t i = 0; i < summary.md5.size(); ++i) {
    if (summary.md5[i].empty()) continue;
    const int stream = summary.facts != nullptr && i < summary.facts->audioPaths.size()
                           ? summary.facts->audioPaths[i].stream
                           : static_cast<int>(i + 1);
    text += summary.md5[i] + L"  " + OneLine(shown) + L" audio stream " + std::to_wstring(stream) +
            L"\n";
  }
  return text;
}

// Plays one file and reports it. With many, the report is one line (the JSON
// one, or a line of text, then its digests' lines) and the progress display
// stays off.
FileOutcome Run(const PlayOptions& options, const MediaInput& input, int fileNumber,
                const Console& console, const Interruption* interruption, bool many) {
  // Each file's own: time-outs and the report's times count from its start.
  const Stopwatch stopwatch;
  const int testColumns = options.test.barColumns;
  const bool terminal = testColumns != 0 || console.OutIsTerminal();
  const int columns = testColumns != 0 ? testColumns : console.OutColumns();
  const ProgressMode mode = options.quiet || many            ? ProgressMode::kNone
                            : !terminal && options.json      ? ProgressMode::kNone
                            : !terminal                      ? ProgressMode::kLines
                            : ProgressView::BarFits(columns) ? ProgressMode::kBar
                                                             : ProgressMode::kLines;
  ProgressView view(&console, mode, columns, testColumns == 0);
  Watchdog watchdog(&stopwatch, &console);
  TemporaryFile tone;
  RunState state(RequestFor(options, fileNumber));
  PlayStatus status =
      PlayFile(options, input, stopwatch, console, &view, &watchdog, interruption, &tone, &state);
  // The graph is released; if the watchdog is firing, this waits for the end.
  watchdog.Disarm();
  view.Finish();
  // The graph is gone and its observers with it: what they fed is this
  // thread's now.
  status = state.outputs.Finish(state.summary, status);
  state.summary.md5 = state.outputs.Digests();
  // Ctrl-C, a hang-up or a termination: each its own code.
  if (status.code == ExitCode::kInterrupted) {
    status.code = interruption->Code();
    status.message += interruption->Cause();
  }
  if (!status.Ok() && status.code != ExitCode::kUsage) {
    status.message += PlatformLogNote();
  }
  state.summary.status = status;
  FileOutcome outcome;
  outcome.code = status.code;
  for (const PassRecord& pass : state.record.passes) outcome.mediaSeconds += ToSeconds(pass.played);
  if (!status.Ok()) {
    const std::wstring& shown =
        state.summary.unixFile.empty() ? state.summary.file : state.summary.unixFile;
    console.Err(L"tacemo-play: " +
                OneLine((many && !shown.empty() ? shown + L": " : L"") + status.message) + L"\n");
  }
  if (options.json) {
    console.Out(FormatJsonReport(state.summary));
  } else if (many) {
    console.Out(FormatFileLine(state.summary, outcome.mediaSeconds, stopwatch.Seconds()));
  }
  // Even with --quiet: the digest is the answer asked for.
  if (!options.json) console.Out(DigestLines(state.summary));
  // Written: a crash from here on belongs to no file's report.
  SetCrashJson(L"");
  return outcome;
}

// A failure before any file plays: its line, and the JSON report when asked
// for.
int EarlyFailure(const Console& console, bool json, ExitCode code, const std::wstring& error) {
  console.Err(L"tacemo-play: " + error + L"\n");
  if (json) {
    RunSummary summary;
    summary.status = PlayStatus::Fail(code, error);
    console.Out(FormatJsonReport(summary));
  }
  return static_cast<int>(code);
}

}  // namespace

}  // namespace tacemo::play

static int PlayerMain(int argc, wchar_t** argv, const tacemo::play::Console& console) {
  using namespace tacemo::play;
  InstallCrashReport();
  // First: an interruption from here on is the player's to report (the
  // platform's default handler would end it silently, or hang it in the
  // middle of loading a module), and none of the graph's threads outlives it.
  Interruption interruption;
  PlayOptions options;
  std::wstring error;
  switch (ParseOptions(argc, argv, &options, &error)) {
    case ParseOutcome::kHelp:
      console.Out(UsageText());
      return 0;
    case ParseOutcome::kVersion:
      console.Out(L"tacemo-play " TACEMO_VERSION_STRING L"\n");
      return 0;
    case ParseOutcome::kError:
      // Read from argv itself: the options stop at the error.
      return EarlyFailure(console, AsksForJson(argc, argv), ExitCode::kUsage, error);
    case ParseOutcome::kRun:
      break;
  }
  if (!ReadTestHooks(&options.test, &error)) {
    return EarlyFailure(console, options.json, ExitCode::kUsage, error);
  }
  if (options.fast && options.test.startLateSeconds) {
    return EarlyFailure(console, options.json, ExitCode::kUsage,
                        std::wstring(kTestHooksVariable) +
                            L": start-late needs the reference clock, which --fast removes");
  }
  if (options.batchWorker) {
    return RunBatchWorker(options, &interruption, [&](const MediaInput& input, int fileNumber) {
      return Run(options, input, fileNumber, console, &interruption, true);
    });
  }
  std::vector<MediaInput> inputs;
  bool many = options.files.size() > 1 || !options.lists.empty();
  for (const std::wstring& file : options.files) inputs.push_back({file, L"", L""});
  if (options.files.empty()) {
    MediaInput input;
    input.unixFile = FromEnvironment(L"TACEMO_PLAY_UNIX_FILE");
    // A name that Wine cannot express at all (a backslash in it) comes as a
    // link of another name, with the real one to show.
    input.unixName = FromEnvironment(L"TACEMO_PLAY_UNIX_NAME");
    if (input.unixName.empty()) input.unixName = input.unixFile;
    if (!input.unixFile.empty()) inputs.push_back(input);
  }
  // ./tacemo play's many files: two lists of the same length, the Unix paths
  // and the names to show, NUL-separated, as a Unix name may hold a newline.
  if (const std::wstring list = FromEnvironment(L"TACEMO_PLAY_UNIX_LIST"); !list.empty()) {
    many = true;
    std::string paths, names;
    if (!ReadAll(list, &paths) || !ReadAll(FromEnvironment(L"TACEMO_PLAY_UNIX_NAMES"), &names)) {
      return EarlyFailure(console, options.json, ExitCode::kFailure,
                          L"cannot read the list of files " + list);
    }
    const std::vector<std::wstring> unixPaths = ListLines(paths, true),
                                    shown = ListLines(names, true);
    for (size_t i = 0; i < unixPaths.size(); ++i) {
      inputs.push_back({L"", unixPaths[i], i < shown.size() ? shown[i] : unixPaths[i]});
    }
  }
  for (const FileList& list : options.lists) {
    std::string bytes;
    if (!ReadAll(list.path, &bytes)) {
      return EarlyFailure(console, options.json, ExitCode::kFileNotFound,
                          list.path == L"-"
                              ? std::wstring(L"cannot read the list from standard input")
                              : L"list not found: " + list.path);
    }
    for (const std::wstring& line : ListLines(bytes, list.nulSeparated)) {
      inputs.push_back({line, L"", L""});
    }
  }
  if (many && inputs.empty()) {
    return EarlyFailure(console, options.json, ExitCode::kUsage, L"the list names no file");
  }
  if (inputs.size() > 1) {
    for (const auto& [name, pattern] : {std::make_pair(L"--write", &options.write),
                                        std::make_pair(L"--timeline", &options.timeline),
                                        std::make_pair(L"--report", &options.report)}) {
      if (pattern->empty() || NamesEachFile(*pattern)) continue;
      return EarlyFailure(console, options.json, ExitCode::kUsage,
                          std::wstring(name) + L" " + *pattern + L": with several files the " +
                              L"path needs %n, the file's number, or each file would " +
                              L"overwrite the one before");
    }
  }
  if (many) {
    return static_cast<int>(RunBatch(options, inputs, argc, argv, console, &interruption));
  }
  return static_cast<int>(
      Run(options, inputs.empty() ? MediaInput{} : inputs.front(), 1, console, &interruption, false)
          .code);
}

// Standard output is an output too: a report that did not reach it whole fails
// the run as a file would.
int wmain(int argc, wchar_t** argv) {
  const tacemo::play::Console console;
  return tacemo::play::CloseStandardOutput(console, PlayerMain(argc, argv, console));
}
