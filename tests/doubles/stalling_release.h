#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/sync_event.h"

namespace tacemo::testing {

// A double of kind Base whose last Release, once armed, blocks until the test
// lets it go, as Wine's system clock may hang in its own (PLATFORM.md): the
// thread that drops the last reference signals Stalled() and waits there,
// with the object still alive. A peer that hangs so must hold up only the
// thread that let it go. Base is a DoubleUnknown double that allows
// deriving (FakeClock, FakeOutputPin, FakeAllocator, ...).
//
// Any thread. Once the last Release has begun, the test touches the object
// only through Stalled() and LetGo(); after LetGo() it is gone.
template <class Base>
class StallingRelease : public Base {
 public:
  template <class... Args>
  explicit StallingRelease(Args&&... args) : Base(std::forward<Args>(args)...) {}

  STDMETHODIMP_(ULONG) Release() override {
    // Only the last reference is left when the count is 1: no other holder
    // remains to race with this one.
    if (this->RefCount() == 1 && armed.exchange(false)) {
      stalled.Set();
      // A way out should a failed test never let go: it fails, not hangs.
      WaitForSingleObject(letGo.Handle(), kLongestStallMs);
    }
    return Base::Release();
  }

  // From now on the last Release stalls.
  void Arm() { armed.store(true); }
  // Ends the stall, or lets the last Release through at once if it has not
  // come yet.
  void LetGo() { letGo.Set(); }
  // Set once a thread is held in the last Release.
  HANDLE Stalled() const { return stalled.Handle(); }

 protected:
  ~StallingRelease() override = default;

 private:
  static constexpr DWORD kLongestStallMs = 120000;

  std::atomic<bool> armed{false};
  SyncEvent stalled{TRUE};
  SyncEvent letGo{TRUE};
};

}  // namespace tacemo::testing
