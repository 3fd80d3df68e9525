#pragma once

#include <optional>
#include <string>

namespace tacemo::play {

// What the tests bend in the player, none of it a user's option: they come in
// one environment variable, TACEMO_PLAY_TEST, as NAME=VALUE pairs separated by
// commas ("bar-columns=80,start-late=0.3"). Workers inherit it with the rest
// of the environment.
struct TestHooks {
  // bar-columns: draw the bar as for a terminal this wide, wherever the
  // output goes; 0: ask the console.
  int barColumns = 0;
  // start-late: start each pass's stream time this long in the past.
  std::optional<double> startLateSeconds;
  // worker-files: a fresh worker after this many files; 0: the player's own.
  int workerFiles = 0;
};

constexpr wchar_t kTestHooksVariable[] = L"TACEMO_PLAY_TEST";

// Parses the variable's text; empty sets nothing. false with the one line to
// show for a malformed pair, a hook of no such name or a value out of range.
bool ParseTestHooks(const std::wstring& text, TestHooks* hooks, std::wstring* error);

// ParseTestHooks of the variable in this process's environment.
bool ReadTestHooks(TestHooks* hooks, std::wstring* error);

}  // namespace tacemo::play
