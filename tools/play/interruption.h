#pragma once

#include <windows.h>

#include <string>

#include "play_status.h"

namespace tacemo::play {

// Turns Ctrl-C, Ctrl-Break, the console closing and the session ending into
// an event the player's main thread waits on beside the graph's, so that it
// stops the graph, releases it, reports and exits with the interruption's
// code instead of being killed while the graph's threads run. One per
// process, made first thing, so that no interruption finds the platform's
// default handler (which ends the process without a report).
//
// Under ./tacemo play the player runs out of the terminal's reach, and the
// script asks it to stop by writing the Unix signal it got (INT, TERM or HUP)
// to the file TACEMO_PLAY_STOP_FILE names: a thread of this class watches for
// it from the start, so a signal the script got before the player was ready
// is not lost.
//
// Threads: the console's control thread calls the handler and the watcher
// thread polls the stop file; either raises the interruption, the first one
// setting its code. Any thread may read Raised(), Handle(), Code() and
// Cause() once raised; the main thread calls Finished() when it is about to
// exit.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  bool Raised() const { return WaitForSingleObject(raised, 0) == WAIT_OBJECT_0; }
  // Signalled once an interruption came; never reset.
  HANDLE Handle() const { return raised; }
  // What the first interruption was: kInterrupted (Ctrl-C, SIGINT), kHangUp
  // (the console or terminal closed, SIGHUP) or kTerminated (log-off,
  // shut-down, SIGTERM). kInterrupted before any came.
  ExitCode Code() const;
  // " (SIGTERM)", " (the console closed)" and the like, for the report's
  // line; empty for Ctrl-C.
  std::wstring Cause() const;
  // Lets a handler that is holding the process open (close, log-off and
  // shut-down end the process when it returns) return.
  void Finished() { SetEvent(finished); }

 private:
  static BOOL WINAPI OnControl(DWORD type);
  static DWORD WINAPI WatchMain(void* self);
  enum Reason : LONG { kNone, kCtrlC, kSigInt, kSigTerm, kSigHup, kClose, kLogOff, kShutDown };
  void Raise(Reason why);
  // Raises the interruption the stop file asks for, once it exists.
  bool CheckStopFile();

  const HANDLE raised;
  const HANDLE finished;
  mutable LONG reason = kNone;  // Interlocked only: the first interruption sets it
  std::wstring stopFile;        // set before the watcher starts, then read-only
  HANDLE watcher = nullptr;
};

}  // namespace tacemo::play
