#pragma once

#include <windows.h>

#include <unknwn.h>

#include <wrl/client.h>

namespace tacemo {

// Interface pointers let go of under a lock of ours and released by the
// destructor: declared before the LockHolder, it runs once the lock has been
// left. A foreign object's Release may call back into us or, on this
// platform, hang (Wine's system clock, in its last Release), and must then
// meet none of our locks, so that it holds up only the thread that let go.
//
// Holds kSlots objects, each with the references it owes: one object let go
// of again (a receiver, by each connection attempt) takes no slot of its
// own. A further object beyond the slots is released at once, as without
// it; the framework lets go of at most four per call (a peer, an allocator
// and the two pins' type enumerators). One owner's: a local, or a field
// under the owner's lock.
class ReleaseAfterLock {
 public:
  static constexpr int kSlots = 6;

  ReleaseAfterLock() = default;
  ~ReleaseAfterLock();
  ReleaseAfterLock(const ReleaseAfterLock&) = delete;
  ReleaseAfterLock& operator=(const ReleaseAfterLock&) = delete;

  // Takes over from's reference, leaving it empty; nothing for an empty one.
  // By reference: this ComPtr's operator& releases what it holds.
  template <class T>
  void Take(Microsoft::WRL::ComPtr<T>& from) {
    Add(from.Detach());
  }
  // Takes over everything other holds, leaving it empty.
  void TakeAll(ReleaseAfterLock* other);
  bool Empty() const { return count == 0; }

 private:
  void Add(IUnknown* object, LONG references = 1);

  struct Held {
    IUnknown* object;  // owned: references of them
    LONG references;
  };
  Held held[kSlots] = {};
  int count = 0;
};

}  // namespace tacemo
