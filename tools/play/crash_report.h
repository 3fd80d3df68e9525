#pragma once

#include <windows.h>

namespace tacemo::play {

// Makes any exception that no code handles, in any thread of the process (the
// platform's threads included), end the player with one "tacemo-play:" line on
// standard error, naming the exception code and the faulting module and
// offset, and ExitCode::kCrashed. Without it the process would die with the
// exception code as its status, which a shell cuts to one byte that reads as
// another of the player's codes.
void InstallCrashReport();

}  // namespace tacemo::play
