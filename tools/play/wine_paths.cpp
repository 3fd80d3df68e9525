#include "wine_paths.h"

#include <windows.h>

#include <cstring>

namespace tacemo::play {

namespace {

// Wine keeps a Unix name's characters as they are, and the ones Windows
// forbids make the name unusable; the short name Wine derives for such a
// file opens it.
std::optional<std::wstring> UsableLeaf(const std::wstring& directory, const std::wstring& leaf) {
  if (leaf.find_first_of(L"*?\"<>|\\") == std::wstring::npos) return leaf;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::wstring> usable;
  do {
    if (leaf == entry.cFileName && entry.cAlternateFileName[0] != L'\0' &&
        std::wstring(entry.cAlternateFileName).find_first_of(L"*?\"<>|\\") == std::wstring::npos) {
      usable = entry.cAlternateFileName;
    }
  } while (!usable && FindNextFileW(search, &entry));
  FindClose(search);
  return usable;
}

}  // namespace

// ./tacemo play names the file by its Unix path, in the environment (no
// command-line quoting to survive), and Wine's own conversion gives the name
// its file system maps back to it: the characters Windows forbids in names
// (: * ? " \) become the ones Wine stands for them. A string rewrite cannot.
std::optional<std::wstring> WineDosName(const std::string& unixPath) {
  using Convert = WCHAR*(CDECL*)(const char*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (convert == nullptr) return std::nullopt;
  WCHAR* dos = convert(unixPath.c_str());
  if (dos == nullptr) return std::nullopt;
  std::wstring name = dos;
  HeapFree(GetProcessHeap(), 0, dos);
  return name;
}

std::optional<std::wstring> DosNameOfUnixPath(const std::wstring& unixPath) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, unixPath.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, unixPath.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
  utf8.resize(strlen(utf8.c_str()));
  const size_t slash = utf8.rfind('/');
  if (slash == std::string::npos) return WineDosName(utf8);
  const std::optional<std::wstring> directory =
      WineDosName(slash == 0 ? std::string("/") : utf8.substr(0, slash));
  if (!directory) return std::nullopt;
  const std::wstring leaf = unixPath.substr(unixPath.rfind(L'/') + 1);
  std::wstring parent = *directory;
  while (!parent.empty() && parent.back() == L'\\') parent.pop_back();
  const std::optional<std::wstring> usable = UsableLeaf(parent, leaf);
  if (!usable) return std::nullopt;
  return parent + L"\\" + *usable;
}

}  // namespace tacemo::play
