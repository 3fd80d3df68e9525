#include "interruption.h"

namespace tacemo::play {

namespace {

// How long a handler holds the process open for the main thread's clean
// stop. Windows ends a process whose close handler takes more than about 5 s.
constexpr DWORD kCleanStopWaitMs = 4500;

Interruption* current = nullptr;  // the one instance; set before the handler is installed

}  // namespace

Interruption::Interruption()
    : raised(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finished(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  current = this;
  SetConsoleCtrlHandler(&Interruption::OnControl, TRUE);
}

Interruption::~Interruption() {
  SetConsoleCtrlHandler(&Interruption::OnControl, FALSE);
  // A handler still waiting returns now; its handles stay valid to the end of
  // the process, which follows at once.
  Finished();
  current = nullptr;
}

BOOL WINAPI Interruption::OnControl(DWORD type) {
  Interruption* self = current;
  if (self == nullptr) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(self->raised);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(self->raised);
      WaitForSingleObject(self->finished, kCleanStopWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace tacemo::play
