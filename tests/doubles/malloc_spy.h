#pragma once

// An IMallocSpy that watches every CoTaskMemAlloc and CoTaskMemFree of the
// process, so a test can see that memory handed across a COM boundary came
// from the task allocator, that none of it leaked, that nothing was freed
// twice, and what happens when an allocation fails.
//
// One spy per process, registered on first use and never revoked: the runtime
// refuses to revoke a spy while blocks it saw are still allocated, and would
// keep calling it. Any thread; one lock, innermost.

#include <windows.h>

#include <objbase.h>
#include <objidl.h>

#include <map>
#include <set>

#include "object/critical_lock.h"

namespace tacemo::testing {

class MallocSpy final : public IMallocSpy {
 public:
  // The process's spy, registered with CoRegisterMallocSpy the first time.
  // Null when the runtime refused it (the test then fails its own check).
  static MallocSpy* Get() {
    static MallocSpy* const spy = Register();
    return spy;
  }

  // A point in the allocation sequence; LiveSince counts from it.
  LONGLONG Mark() {
    LockHolder holder(&lock);
    return serial;
  }
  // Blocks allocated after mark and not freed yet.
  int LiveSince(LONGLONG mark) {
    LockHolder holder(&lock);
    int live = 0;
    for (const auto& block : liveBlocks) {
      if (block.second >= mark) ++live;
    }
    return live;
  }
  // Allocations since mark, freed or not.
  int AllocationsSince(LONGLONG mark) {
    LockHolder holder(&lock);
    return static_cast<int>(serial - mark);
  }
  bool IsLive(const void* block) {
    LockHolder holder(&lock);
    return liveBlocks.count(const_cast<void*>(block)) != 0;
  }
  // Frees of a block that had already been freed and not handed out again.
  // The spy stops them from reaching the heap.
  int DoubleFrees() {
    LockHolder holder(&lock);
    return doubleFrees;
  }
  // Makes the next `count` allocations on the calling thread fail after
  // `skip` successful ones.
  void FailAllocations(int skip, int count) {
    LockHolder holder(&lock);
    failThread = GetCurrentThreadId();
    failSkip = skip;
    failCount = count;
  }
  void StopFailing() {
    LockHolder holder(&lock);
    failCount = 0;
  }

  // IUnknown: a static object with no count.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
      *out = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T request) override {
    LockHolder holder(&lock);
    // The runtime may skip PostAlloc after a refused allocation: a new one
    // starts afresh.
    failing = false;
    if (failCount > 0 && GetCurrentThreadId() == failThread) {
      if (failSkip > 0) {
        --failSkip;
      } else {
        --failCount;
        failing = true;
        return 0;  // the runtime then fails the allocation
      }
    }
    return request;
  }
  STDMETHODIMP_(void*) PostAlloc(void* actual) override {
    LockHolder holder(&lock);
    if (failing) {
      failing = false;
      return nullptr;
    }
    if (actual) {
      liveBlocks[actual] = serial++;
      freedBlocks.erase(actual);
    }
    return actual;
  }
  STDMETHODIMP_(void*) PreFree(void* request, BOOL /*spied*/) override {
    LockHolder holder(&lock);
    if (!request) return request;
    if (liveBlocks.erase(request) == 0 && freedBlocks.count(request) != 0) {
      ++doubleFrees;
      return nullptr;  // keep the heap intact for the rest of the run
    }
    freedBlocks.insert(request);
    return request;
  }
  STDMETHODIMP_(void) PostFree(BOOL /*spied*/) override {}
  STDMETHODIMP_(SIZE_T)
  PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL /*spied*/) override {
    LockHolder holder(&lock);
    if (request) liveBlocks.erase(request);
    *newRequest = request;
    return size;
  }
  STDMETHODIMP_(void*) PostRealloc(void* actual, BOOL /*spied*/) override {
    LockHolder holder(&lock);
    if (actual) {
      liveBlocks[actual] = serial++;
      freedBlocks.erase(actual);
    }
    return actual;
  }
  STDMETHODIMP_(void*) PreGetSize(void* request, BOOL /*spied*/) override { return request; }
  STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T actual, BOOL /*spied*/) override { return actual; }
  STDMETHODIMP_(void*) PreDidAlloc(void* request, BOOL /*spied*/) override { return request; }
  STDMETHODIMP_(int) PostDidAlloc(void* /*request*/, BOOL /*spied*/, int actual) override {
    return actual;
  }
  STDMETHODIMP_(void) PreHeapMinimize() override {}
  STDMETHODIMP_(void) PostHeapMinimize() override {}

 private:
  MallocSpy() = default;

  static MallocSpy* Register() {
    static MallocSpy spy;
    return SUCCEEDED(CoRegisterMallocSpy(&spy)) ? &spy : nullptr;
  }

  CriticalLock lock;
  std::map<void*, LONGLONG> liveBlocks;  // block -> allocation serial
  std::set<void*> freedBlocks;
  LONGLONG serial = 0;
  int doubleFrees = 0;
  DWORD failThread = 0;
  int failSkip = 0;
  int failCount = 0;
  bool failing = false;
};

// Counts what a scope allocated with the task allocator and left behind.
class TaskMemoryScope {
 public:
  TaskMemoryScope() : spy(MallocSpy::Get()), mark(spy ? spy->Mark() : 0) {}
  bool Watching() const { return spy != nullptr; }
  int Live() const { return spy ? spy->LiveSince(mark) : 0; }
  int Allocations() const { return spy ? spy->AllocationsSince(mark) : 0; }

 private:
  MallocSpy* const spy;
  const LONGLONG mark;
};

}  // namespace tacemo::testing
