#pragma once

#include <windows.h>

namespace tacemo {

// An open registry key, closed when it goes.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY Get() const { return key; }
  // For the call that opens or creates it; the key must not be open yet.
  HKEY* Receive() { return &key; }
  void Close() {
    if (key) RegCloseKey(key);
    key = nullptr;
  }

 private:
  HKEY key = nullptr;
};

// A registry call's result as an HRESULT; ERROR_SUCCESS is S_OK.
inline HRESULT RegistryResult(LONG error) {
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

}  // namespace tacemo
