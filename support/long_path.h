#pragma once

#include <windows.h>

#include <memory>
#include <new>
#include <string>

namespace tacemo::support {

// Long paths reach 32767 characters: the size the module's own GetModulePath
// reads its file name with, for the tools' paths too.
constexpr DWORD kLongPathChars = 32768;

// GetFullPathNameW at the long size; false when the path has none or it does
// not fit.
inline bool LongFullPath(const wchar_t* path, std::wstring* full) {
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[kLongPathChars]);
  if (!buffer) return false;
  const DWORD length = GetFullPathNameW(path, kLongPathChars, buffer.get(), nullptr);
  if (length == 0 || length >= kLongPathChars) return false;
  full->assign(buffer.get(), length);
  return true;
}

// GetModuleFileNameW at the long size; false on a failure or a cut path.
inline bool LongModuleFileName(HMODULE module, std::wstring* path) {
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[kLongPathChars]);
  if (!buffer) return false;
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameW(module, buffer.get(), kLongPathChars);
  if (length == 0 || length >= kLongPathChars || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    return false;
  }
  path->assign(buffer.get(), length);
  return true;
}

}  // namespace tacemo::support
