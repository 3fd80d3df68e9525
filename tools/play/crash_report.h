#pragma once

#include <windows.h>

#include <string>

namespace tacemo::play {

// Makes any exception that no code handles, in any thread of the process (the
// platform's threads included), end the player with one "tacemo-play:" line on
// standard error, naming the exception code and the faulting module and
// offset, and ExitCode::kCrashed. Without it the process would die with the
// exception code as its status, which a shell cuts to one byte that reads as
// another of the player's codes.
void InstallCrashReport();

// What the crash report also does, set by the main thread as the run goes: a
// file to delete (the built-in tone), and a JSON report of what is known, in
// which the first "\u0001" stands for the crash line. Either may be empty.
// The crash filter reads only fixed buffers filled here.
void SetCrashCleanupFile(const std::wstring& path);
void SetCrashJson(const std::wstring& report);

}  // namespace tacemo::play
