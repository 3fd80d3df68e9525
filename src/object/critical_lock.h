#pragma once

#include <windows.h>

#include "object/thread_annotations.h"

namespace tacemo {

// A re-entrant lock over a Win32 critical section: the thread that holds it may
// enter it again and leaves it as often as it entered. The only lock primitive
// of the module.
class CAPABILITY("mutex") CriticalLock {
 public:
  CriticalLock() { InitializeCriticalSection(&section); }
  ~CriticalLock() { DeleteCriticalSection(&section); }
  CriticalLock(const CriticalLock&) = delete;
  CriticalLock& operator=(const CriticalLock&) = delete;

  void Enter() ACQUIRE() { EnterCriticalSection(&section); }
  void Leave() RELEASE() { LeaveCriticalSection(&section); }

 private:
  CRITICAL_SECTION section;
};

// Holds a CriticalLock for a scope; leaves it on every return path.
class SCOPED_CAPABILITY LockHolder {
 public:
  explicit LockHolder(CriticalLock* held) ACQUIRE(held) : lock(held) { lock->Enter(); }
  ~LockHolder() RELEASE() { lock->Leave(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  CriticalLock* lock;  // not owned
};

}  // namespace tacemo
