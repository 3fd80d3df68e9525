// The lists of files to play: --from, --from0 and ./tacemo play's own.
#include "file_lists.h"

#include <windows.h>

#include <algorithm>

namespace tacemo::play {

// Decodes the whole buffer from UTF-8 before splitting, so both separators are sought in UTF-16
// text; a leading byte order mark is skipped so that it does not become part of the first name.
std::vector<std::wstring> ListLines(const std::string& bytes, bool nulSeparated) {
  const size_t bom = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + bom,
                                         static_cast<int>(bytes.size() - bom), nullptr, 0);
  std::wstring text(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + bom, static_cast<int>(bytes.size() - bom),
                        text.data(), length);
  }
  std::vector<std::wstring> lines;
  size_t begin = 0;
  // Text without a final separator still yields its last entry. For "a\n", the pass at begin 2
  // finds an empty line, which is dropped, and begin 3 ends the loop.
  while (begin <= text.size()) {
    size_t end = text.find(nulSeparated ? L'\0' : L'\n', begin);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(begin, end - begin);
    if (nulSeparated) {
      if (!line.empty()) lines.push_back(line);
    } else {
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      // Blank lines are dropped, but spaces around a name are kept; a NUL-separated entry of
      // spaces alone stays.
      if (line.find_first_not_of(L" \t") != std::wstring::npos) lines.push_back(line);
    }
    begin = end + 1;
  }
  return lines;
}

// Appends to `bytes` without clearing it; after a failed read, what came before remains there.
bool ReadAll(const std::wstring& path, std::string* bytes) {
  const bool standardInput = path == L"-";
  const HANDLE handle = standardInput
                            ? GetStdHandle(STD_INPUT_HANDLE)
                            : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW fails with INVALID_HANDLE_VALUE, while GetStdHandle gives null when the process
  // has no standard input.
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  for (;;) {
    if (!ReadFile(handle, buffer, sizeof(buffer), &got, nullptr)) {
      // A pipe whose writer is gone ends the list.
      ok = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) break;
    bytes->append(buffer, got);
  }
  if (!standardInput) CloseHandle(handle);
  return ok;
}

}  // namespace tacemo::play
