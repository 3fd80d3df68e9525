#pragma once

#include <windows.h>

#include <objbase.h>

namespace tacemo::support {

// COM for the calling thread for a scope (multithreaded apartment by default).
class ScopedCoInit {
 public:
  explicit ScopedCoInit(DWORD model = COINIT_MULTITHREADED)
      : result(CoInitializeEx(nullptr, model)) {}
  ~ScopedCoInit() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  ScopedCoInit(const ScopedCoInit&) = delete;
  ScopedCoInit& operator=(const ScopedCoInit&) = delete;
  HRESULT Result() const { return result; }

 private:
  const HRESULT result;
};

}  // namespace tacemo::support
