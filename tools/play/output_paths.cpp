#include "output_paths.h"

namespace tacemo::play {

bool ExpandOutputPattern(const std::wstring& pattern, int fileNumber, std::wstring* path,
                         std::wstring* error) {
  std::wstring expanded;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != L'%') {
      expanded += pattern[i];
      continue;
    }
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

std::wstring StreamOutputPath(const std::wstring& path, int stream) {
  if (stream <= 1) return path;
  const size_t leaf = path.find_last_of(L"\\/");
  const size_t dot = path.rfind(L'.');
  const bool extension =
      dot != std::wstring::npos && (leaf == std::wstring::npos || dot > leaf + 1);
  const std::wstring suffix = L"-" + std::to_wstring(stream);
  if (!extension) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

}  // namespace tacemo::play
