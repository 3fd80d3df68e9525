#pragma once

#include <windows.h>

namespace tacemo {

// Owns one Win32 event. A failed creation leaves a null handle, which the
// destructor skips. Any thread may Set or Reset it.
class SyncEvent {
 public:
  explicit SyncEvent(BOOL manualReset)
      : handle(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
  ~SyncEvent() {
    if (handle) CloseHandle(handle);
  }
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  BOOL Set() { return SetEvent(handle); }
  BOOL Reset() { return ResetEvent(handle); }
  HANDLE Handle() const { return handle; }

 private:
  const HANDLE handle;
};

}  // namespace tacemo
