// The player's side of a run of many files (batch.h): the workers, their
// restarts, and the report lines in the files' order.

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "batch_protocol.h"
#include "interruption.h"
#include "object/critical_lock.h"
#include "platform/sync_event.h"
#include "stopwatch.h"
#include "support/long_path.h"
#include "utf8_text.h"

namespace tacemo::play {

namespace {

// How long a worker gets to exit once its input is closed before it is ended.
constexpr DWORD kWorkerExitMs = 10000;

// Workers start one at a time: a worker must inherit only its own pipe ends,
// and one inherited by a sibling started at the same moment would keep the
// pipe open after its own worker died.
CriticalLock startLock;

// One argument as CommandLineToArgvW and the C runtime split it back.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// This program again, as a worker, with the player's own options: the files
// and lists on them are the player's to hand out, and the worker ignores them.
std::wstring WorkerCommandLine(int argc, wchar_t** argv, HANDLE interruptionEvent) {
  std::wstring program;
  std::wstring line = Quote(support::LongModuleFileName(nullptr, &program) ? program : argv[0]);
  line += L" --batch-worker=" + std::to_wstring(static_cast<unsigned long long>(
                                    reinterpret_cast<ULONG_PTR>(interruptionEvent)));
  for (int i = 1; i < argc; ++i) line += L" " + Quote(argv[i]);
  return line;
}

// Failures after which the worker's platform state is known to be as good as
// new: nothing of the platform ran, or the graph ran to its end.
bool Vouched(ExitCode code) {
  switch (code) {
    case ExitCode::kComplete:
    case ExitCode::kUsage:
    case ExitCode::kFileNotFound:
    case ExitCode::kEndedEarly:
    case ExitCode::kLate:
    case ExitCode::kOutputFailed:
      return true;
    default:
      return false;
  }
}

// One worker process and its two pipes.
class Worker {
 public:
  Worker() = default;
  ~Worker() { Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool Running() const { return process != nullptr; }
  int Files() const { return files; }

  PlayStatus Start(const std::wstring& commandLine) {
    LockHolder holder(&startLock);
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    if (!CreatePipe(&childIn, &input, &inherit, 0)) return Failed(L"its input pipe");
    if (!CreatePipe(&output, &childOut, &inherit, 0)) {
      CloseHandle(childIn);
      return Failed(L"its output pipe");
    }
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    // Its diagnostics go where the player's go.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
      DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &childErr, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info = {};
    std::wstring line = commandLine;  // CreateProcessW may write into it
    // A group of its own: the console's Ctrl-C reaches the worker only
    // through the player, which decides what it means for the run.
    const BOOL created =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                       nullptr, nullptr, &startup, &info);
    const DWORD why = GetLastError();
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (childErr != nullptr) CloseHandle(childErr);
    if (!created) {
      SetLastError(why);
      return Failed(L"the process");
    }
    CloseHandle(info.hThread);
    process = info.hProcess;
    files = 0;
    pending.clear();
    return PlayStatus::Success();
  }

  bool Send(int fileNumber, const MediaInput& input) {
    const std::string request = EncodeRequest(fileNumber, input);
    DWORD written = 0;
    ++files;
    return WriteFile(this->input, request.data(), static_cast<DWORD>(request.size()), &written,
                     nullptr) &&
           written == request.size();
  }

  // The report of the file sent last, up to its end mark. False when the
  // worker's output ended first; *report then holds what it wrote.
  bool Receive(std::string* report, FileOutcome* outcome) {
    for (;;) {
      size_t reportBytes = 0, used = 0;
      if (FindEnd(pending, &reportBytes, &used, outcome)) {
        *report = pending.substr(0, reportBytes);
        pending.erase(0, used);
        return true;
      }
      char buffer[16384];
      DWORD got = 0;
      if (!ReadFile(output, buffer, sizeof(buffer), &got, nullptr) || got == 0) {
        *report = pending;
        pending.clear();
        return false;
      }
      pending.append(buffer, got);
    }
  }

  // Closes the worker's input, which ends it, and waits for it (ending it
  // past the limit). Its exit code.
  DWORD Stop() {
    if (process == nullptr) return 0;
    CloseHandle(input);
    input = nullptr;
    if (WaitForSingleObject(process, kWorkerExitMs) != WAIT_OBJECT_0) {
      TerminateProcess(process, static_cast<UINT>(ExitCode::kCrashed));
      WaitForSingleObject(process, kWorkerExitMs);
    }
    DWORD code = static_cast<DWORD>(ExitCode::kCrashed);
    GetExitCodeProcess(process, &code);
    CloseHandle(output);
    CloseHandle(process);
    output = nullptr;
    process = nullptr;
    return code;
  }

 private:
  PlayStatus Failed(const wchar_t* what) {
    const DWORD why = GetLastError();
    for (HANDLE* handle : {&input, &output}) {
      if (*handle != nullptr) CloseHandle(*handle);
      *handle = nullptr;
    }
    return PlayStatus::Fail(ExitCode::kFailure, std::wstring(L"cannot start a worker: ") + what +
                                                    L" (" +
                                                    DescribeResult(HRESULT_FROM_WIN32(why)) + L")");
  }

  HANDLE process = nullptr;
  HANDLE input = nullptr;   // the worker's standard input, written here
  HANDLE output = nullptr;  // its standard output, read here
  int files = 0;            // sent to this worker
  std::string pending;      // read, not yet handed out
};

// One file's part of the run's output, once it ended.
struct FileResult {
  std::wstring report;  // its lines for standard output
  FileOutcome outcome;
};

class Dispatcher {
 public:
  Dispatcher(const PlayOptions& options, const std::vector<MediaInput>& inputs,
             std::wstring commandLine)
      : options(options),
        inputs(inputs),
        commandLine(std::move(commandLine)),
        workerFiles(options.test.workerFiles > 0 ? options.test.workerFiles : kWorkerFiles),
        results(inputs.size()) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  ExitCode Run(const Console& console, const Interruption* interruption) {
    const Stopwatch stopwatch;
    const int jobs = std::max(1, std::min<int>(options.jobs, static_cast<int>(inputs.size())));
    {
      LockHolder holder(&lock);
      running = jobs;
    }
    std::vector<HANDLE> threads;
    for (int i = 0; i < jobs; ++i) {
      const HANDLE thread = CreateThread(nullptr, 0, &Dispatcher::SlotMain, this, 0, nullptr);
      if (thread != nullptr) {
        threads.push_back(thread);
      } else {
        LockHolder holder(&lock);
        --running;
      }
    }
    BatchSummary batch;
    batch.listed = static_cast<int>(inputs.size());
    size_t shown = 0;
    bool interrupted = false;
    for (;;) {
      std::vector<FileResult> done;
      bool finished = false;
      {
        LockHolder holder(&lock);
        while (shown < results.size() && results[shown]) {
          done.push_back(std::move(*results[shown]));
          results[shown++].reset();
        }
        finished = running == 0;
      }
      for (const FileResult& result : done) {
        console.Out(result.report);
        ++batch.files;
        batch.mediaSeconds += result.outcome.mediaSeconds;
        if (result.outcome.code == ExitCode::kComplete) {
          ++batch.passed;
        } else {
          ++batch.failed[static_cast<int>(result.outcome.code)];
          if (batch.code == ExitCode::kComplete) batch.code = result.outcome.code;
        }
      }
      // Every slot had stored its last result before it left.
      if (finished) break;
      const HANDLE handles[] = {ready.Handle(), interruption->Handle()};
      const DWORD woke = WaitForMultipleObjects(interrupted ? 1 : 2, handles, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 + 1) {
        // The workers see the same event: the files they play end now, and
        // no other starts.
        interrupted = true;
        LockHolder holder(&lock);
        stopping = true;
      }
    }
    for (const HANDLE thread : threads) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    if (interruption->Raised()) {
      batch.interrupted = true;
      batch.code = interruption->Code();  // 130, 129 or 143, as the signal was
    }
    batch.wallSeconds = stopwatch.Seconds();
    console.Out(options.json ? FormatJsonBatchSummary(batch) : FormatBatchSummary(batch));
    return batch.code;
  }

 private:
  static DWORD WINAPI SlotMain(void* self) {
    static_cast<Dispatcher*>(self)->Slot();
    return 0;
  }

  // One worker's share of the run: the next file not yet taken, until none
  // is left or the run stops.
  void Slot() {
    Worker worker;
    for (;;) {
      size_t index = 0;
      {
        LockHolder holder(&lock);
        if (stopping || next >= inputs.size()) break;
        index = next++;
      }
      FileResult result = PlayOne(&worker, index);
      {
        LockHolder holder(&lock);
        results[index] = std::move(result);
      }
      ready.Set();
    }
    worker.Stop();
    {
      LockHolder holder(&lock);
      --running;
    }
    ready.Set();
  }

  FileResult PlayOne(Worker* worker, size_t index) {
    const int fileNumber = static_cast<int>(index) + 1;
    const MediaInput& input = inputs[index];
    FileResult result;
    if (!worker->Running()) {
      const PlayStatus started = worker->Start(commandLine);
      if (!started.Ok()) return Unreported(input, started, true);
    }
    std::string report;
    if (worker->Send(fileNumber, input) && worker->Receive(&report, &result.outcome)) {
      result.report = WideFromUtf8(report);
      if (!Vouched(result.outcome.code) || worker->Files() >= workerFiles) worker->Stop();
      return result;
    }
    // The worker died on this file. The crash report and the watchdog write
    // their line on standard error, and with --json the file's report, before
    // they end the worker with their own code.
    const DWORD exitCode = worker->Stop();
    const bool ownCode = exitCode == static_cast<DWORD>(ExitCode::kTimeout) ||
                         exitCode == static_cast<DWORD>(ExitCode::kCrashed);
    const size_t lineEnd = report.find('\n');
    if (ownCode && options.json && lineEnd != std::string::npos) {
      result.report = WideFromUtf8(report.substr(0, lineEnd + 1));
      result.outcome.code = static_cast<ExitCode>(exitCode);
      result.outcome.mediaSeconds = 0;
      return result;
    }
    if (exitCode == static_cast<DWORD>(ExitCode::kTimeout)) {
      return Unreported(
          input,
          PlayStatus::Fail(ExitCode::kTimeout,
                           L"the graph stopped responding, and the watchdog ended its worker"),
          false);
    }
    if (ownCode) {
      return Unreported(
          input,
          PlayStatus::Fail(ExitCode::kCrashed, L"its worker crashed (its crash line says where)"),
          false);
    }
    wchar_t message[160];
    swprintf(message, sizeof(message) / sizeof(message[0]),
             L"its worker ended with exit code 0x%08lX and no report",
             static_cast<unsigned long>(exitCode));
    return Unreported(input, PlayStatus::Fail(ExitCode::kCrashed, message), true);
  }

  // The report of a file whose worker wrote none; say: the line on standard
  // error too, when the worker wrote none.
  FileResult Unreported(const MediaInput& input, const PlayStatus& status, bool say) const {
    RunSummary summary;
    summary.file = input.file;
    summary.unixFile = input.unixName;
    summary.status = status;
    const std::wstring& shown = summary.unixFile.empty() ? summary.file : summary.unixFile;
    if (say) Console().Err(L"tacemo-play: " + shown + L": " + status.message + L"\n");
    FileResult result;
    result.outcome.code = status.code;
    result.report = options.json ? FormatJsonReport(summary) : FormatFileLine(summary, 0, 0);
    return result;
  }

  const PlayOptions& options;
  const std::vector<MediaInput>& inputs;
  const std::wstring commandLine;
  const int workerFiles;
  SyncEvent ready{FALSE};
  CriticalLock lock;
  size_t next GUARDED_BY(lock) = 0;
  bool stopping GUARDED_BY(lock) = false;
  int running GUARDED_BY(lock) = 0;
  std::vector<std::optional<FileResult>> results GUARDED_BY(lock);
};

}  // namespace

ExitCode RunBatch(const PlayOptions& options, const std::vector<MediaInput>& inputs, int argc,
                  wchar_t** argv, const Console& console, const Interruption* interruption) {
  // The workers inherit this copy of the interruption event and wait on it.
  HANDLE shared = nullptr;
  DuplicateHandle(GetCurrentProcess(), interruption->Handle(), GetCurrentProcess(), &shared,
                  SYNCHRONIZE, TRUE, 0);
  Dispatcher dispatcher(options, inputs, WorkerCommandLine(argc, argv, shared));
  const ExitCode code = dispatcher.Run(console, interruption);
  if (shared != nullptr) CloseHandle(shared);
  return code;
}

}  // namespace tacemo::play
