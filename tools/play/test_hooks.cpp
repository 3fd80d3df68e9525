/*
 * Splits the variable's text at commas and each pair at its first equals sign, storing values as
 * it goes. Pairs ahead of a malformed one are therefore already in hooks when false is returned.
 */
#include "test_hooks.h"

#include <windows.h>

#include "play_options.h"

namespace tacemo::play {

bool ParseTestHooks(const std::wstring& text, TestHooks* hooks, std::wstring* error) {
  const std::wstring where = std::wstring(kTestHooksVariable) + L": ";
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(L',', begin);
    // The last pair has no comma, so it runs to the end of the text. A trailing comma, as in
    // "bar-columns=80,", leaves begin at the size and ends the loop, but an empty pair between two
    // commas is refused.
    if (end == std::wstring::npos) end = text.size();
    const std::wstring pair = text.substr(begin, end - begin);
    begin = end + 1;
    const size_t equals = pair.find(L'=');
    if (equals == std::wstring::npos || equals == 0) {
      *error = where + L"'" + pair + L"' is not NAME=VALUE";
      return false;
    }
    const std::wstring name = pair.substr(0, equals);
    const std::wstring value = pair.substr(equals + 1);
    double seconds = 0;
    if (name == L"bar-columns") {
      if (!ParseCount(value, &hooks->barColumns)) {
        *error = where + L"bar-columns needs a whole number of at least 1, not '" + value + L"'";
        return false;
      }
    } else if (name == L"worker-files") {
      if (!ParseCount(value, &hooks->workerFiles)) {
        *error = where + L"worker-files needs a whole number of at least 1, not '" + value + L"'";
        return false;
      }
    } else if (name == L"start-late") {
      if (!ParseSeconds(value, &seconds)) {
        *error = where + L"start-late needs a time in seconds of 0 or more, not '" + value + L"'";
        return false;
      }
      hooks->startLateSeconds = seconds;
    } else {
      *error = where + L"no hook '" + name + L"' (bar-columns, start-late, worker-files)";
      return false;
    }
  }
  return true;
}

bool ReadTestHooks(TestHooks* hooks, std::wstring* error) {
  // This call's length counts the terminating null, the second call's does not: a value of 4
  // characters gives 5, then 4, and the resize drops the null. An unset variable gives 0 and
  // leaves the hooks as they are.
  const DWORD length = GetEnvironmentVariableW(kTestHooksVariable, nullptr, 0);
  if (length == 0) return true;
  std::wstring text(length, L'\0');
  text.resize(GetEnvironmentVariableW(kTestHooksVariable, text.data(), length));
  return ParseTestHooks(text, hooks, error);
}

}  // namespace tacemo::play
