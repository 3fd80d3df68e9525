/*
 * Turns output patterns into paths, checks whether a name can be created, and gives further audio
 * streams file names of their own. The functions share no state and work on the text alone,
 * without touching the disk. The two that can refuse set *error and return false;
 * ExpandOutputPattern leaves *path as it was then.
 */
#include "output_paths.h"

#include <cwchar>

namespace tacemo::play {

bool ExpandOutputPattern(const std::wstring& pattern, int fileNumber, std::wstring* path,
                         std::wstring* error) {
  std::wstring expanded;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != L'%') {
      expanded += pattern[i];
      continue;
    }
    // A % at the very end gets a null character here and so falls through to the error.
    const wchar_t next = i + 1 < pattern.size() ? pattern[i + 1] : L'\0';
    if (next == L'n') {
      expanded += std::to_wstring(fileNumber);
    } else if (next == L'%') {
      expanded += L'%';
    } else {
      *error = L"the output path " + pattern +
               L" has a % that is neither %n (the file's number) nor %% (a percent sign)";
      return false;
    }
    ++i;
  }
  *path = expanded;
  return true;
}

bool NamesEachFile(const std::wstring& pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != L'%') continue;
    if (pattern[i + 1] == L'n') return true;
    ++i;  // %% is no %n
  }
  return false;
}

bool UsableOutputName(const std::wstring& path, std::wstring* error) {
  // A \\?\ or \\.\ prefix is a way to name a path, no part of a name.
  const bool device = path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0;
  for (size_t i = device ? 4 : 0; i < path.size(); ++i) {
    const wchar_t c = path[i];
    if (c == 0xFFFD) {
      *error = L"the output name " + path +
               L" is not valid UTF-8 (its bytes that are not became U+FFFD), so the file "
               L"would be written under another name";
      return false;
    }
    if (c < 0x20 || wcschr(L"\"<>|*?", c) != nullptr) {
      wchar_t code[8];
      swprintf(code, sizeof(code) / sizeof(code[0]), L"U+%04X", static_cast<unsigned>(c));
      *error = L"the output name " + path + L" holds " +
               (c < 0x20 ? std::wstring(L"a control character (") + code + L")"
                         : std::wstring(L"'") + c + L"'") +
               L", which Windows does not allow in a file name and Wine cannot create";
      return false;
    }
  }
  return true;
}

std::wstring StreamOutputPath(const std::wstring& path, int stream) {
  if (stream <= 1) return path;
  // A dot starts an extension only in the last name, and not as the first character after a
  // separator: for stream 2, d.x/take becomes d.x/take-2 and out/.wav becomes out/.wav-2.
  const size_t leaf = path.find_last_of(L"\\/");
  const size_t dot = path.rfind(L'.');
  const bool extension =
      dot != std::wstring::npos && (leaf == std::wstring::npos || dot > leaf + 1);
  const std::wstring suffix = L"-" + std::to_wstring(stream);
  if (!extension) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

}  // namespace tacemo::play
