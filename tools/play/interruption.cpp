#include "interruption.h"

namespace tacemo::play {

namespace {

// How long a handler holds the process open for the main thread's clean
// stop. Windows ends a process whose close handler takes more than about 5 s.
constexpr DWORD kCleanStopWaitMs = 4500;
// How often the watcher looks for the stop file: well below what a user
// notices, and a cheap look for the platform.
constexpr DWORD kStopFilePollMs = 50;

Interruption* current = nullptr;  // the one instance; set before the handler is installed

std::wstring StopFileFromEnvironment() {
  const DWORD length = GetEnvironmentVariableW(L"TACEMO_PLAY_STOP_FILE", nullptr, 0);
  if (length == 0) return L"";
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(L"TACEMO_PLAY_STOP_FILE", value.data(), length));
  return value;
}

}  // namespace

Interruption::Interruption()
    : raised(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finished(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      stopFile(StopFileFromEnvironment()) {
  current = this;
  // A parent that ignored Ctrl-C (a shell's background job) passes that on;
  // the player still stops cleanly on it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(&Interruption::OnControl, TRUE);
  if (!stopFile.empty() && !CheckStopFile()) {
    watcher = CreateThread(nullptr, 0, &Interruption::WatchMain, this, 0, nullptr);
  }
}

Interruption::~Interruption() {
  SetConsoleCtrlHandler(&Interruption::OnControl, FALSE);
  // A handler still waiting returns now; its handles stay valid to the end of
  // the process, which follows at once. The watcher ends on the same event.
  Finished();
  if (watcher != nullptr) {
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
  }
  current = nullptr;
}

namespace {

struct ReasonText {
  ExitCode code;
  const wchar_t* cause;
};

// By Interruption::Reason.
constexpr ReasonText kReasons[] = {
    {ExitCode::kInterrupted, L""},
    {ExitCode::kInterrupted, L""},
    {ExitCode::kInterrupted, L""},
    {ExitCode::kTerminated, L" (SIGTERM)"},
    {ExitCode::kHangUp, L" (SIGHUP: a hang-up)"},
    {ExitCode::kHangUp, L" (the console closed)"},
    {ExitCode::kTerminated, L" (log-off)"},
    {ExitCode::kTerminated, L" (shut-down)"},
};

}  // namespace

ExitCode Interruption::Code() const {
  return kReasons[InterlockedCompareExchange(&reason, kNone, kNone)].code;
}

std::wstring Interruption::Cause() const {
  return kReasons[InterlockedCompareExchange(&reason, kNone, kNone)].cause;
}

void Interruption::Raise(Reason why) {
  InterlockedCompareExchange(&reason, why, kNone);
  SetEvent(raised);
}

bool Interruption::CheckStopFile() {
  const HANDLE file = CreateFileW(stopFile.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char text[16] = {};
  DWORD read = 0;
  ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
  CloseHandle(file);
  const std::string signal(text, read);
  // The script writes the file whole (a rename), so it is never seen half
  // written; anything else it might hold is a plain interruption.
  Raise(signal.rfind("TERM", 0) == 0 ? kSigTerm : signal.rfind("HUP", 0) == 0 ? kSigHup : kSigInt);
  return true;
}

DWORD WINAPI Interruption::WatchMain(void* self) {
  Interruption* interruption = static_cast<Interruption*>(self);
  // Finished() ends the watch: the process is about to exit.
  while (WaitForSingleObject(interruption->finished, kStopFilePollMs) == WAIT_TIMEOUT) {
    if (interruption->CheckStopFile()) break;
  }
  return 0;
}

BOOL WINAPI Interruption::OnControl(DWORD type) {
  Interruption* self = current;
  if (self == nullptr) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      self->Raise(kCtrlC);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      self->Raise(type == CTRL_CLOSE_EVENT    ? kClose
                  : type == CTRL_LOGOFF_EVENT ? kLogOff
                                              : kShutDown);
      WaitForSingleObject(self->finished, kCleanStopWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace tacemo::play
