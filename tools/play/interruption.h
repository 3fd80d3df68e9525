#pragma once

#include <windows.h>

namespace tacemo::play {

// Turns Ctrl-C, Ctrl-Break, the console closing and the session ending into
// an event the player's main thread waits on beside the graph's, so that it
// stops the graph, releases it, reports and exits with ExitCode::kInterrupted
// instead of being killed while the graph's threads run. One per process.
//
// Threads: the console's control thread calls the handler; any thread may
// read Raised() and Handle(); the main thread calls Finished() when it is
// about to exit.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  bool Raised() const { return WaitForSingleObject(raised, 0) == WAIT_OBJECT_0; }
  // Signalled once an interruption came; never reset.
  HANDLE Handle() const { return raised; }
  // Lets a handler that is holding the process open (close, log-off and
  // shut-down end the process when it returns) return.
  void Finished() { SetEvent(finished); }

 private:
  static BOOL WINAPI OnControl(DWORD type);

  const HANDLE raised;
  const HANDLE finished;
};

}  // namespace tacemo::play
