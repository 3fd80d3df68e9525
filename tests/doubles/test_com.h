#pragma once

// Shared pieces of the hand-written COM doubles and of the tests that use them.
//
// Every double starts with one reference, which its creator owns: wrap it with
// Adopt (or MakeDouble) so that no reference is added, or Release it by hand.
// Reference counts are interlocked and real, so a test can check that every
// reference it lent to the code under test came back (RefCount() == 1, or
// LiveDoubleCount() back to its value before the test).
//
// The namespace is tacemo::testing: inside namespace tacemo, GoogleTest's own
// namespace has to be written ::testing.

#include <windows.h>

#include <strmif.h>

#include <functional>
#include <new>
#include <string>
#include <utility>
#include <wrl/client.h>

#include "support/precise_clock.h"
#include "support/scoped_co_init.h"

namespace tacemo::testing {

// Doubles alive in the process, of every kind.
LONG LiveDoubleCount();

// The interlocked reference count of a double and its place in
// LiveDoubleCount. Starts at 1: the creator's reference.
class DoubleRefCount {
 public:
  DoubleRefCount();
  ~DoubleRefCount();
  DoubleRefCount(const DoubleRefCount&) = delete;
  DoubleRefCount& operator=(const DoubleRefCount&) = delete;

  ULONG Increment() { return static_cast<ULONG>(InterlockedIncrement(&count)); }
  // The new count; the caller deletes the double when it is 0.
  ULONG Decrement() { return static_cast<ULONG>(InterlockedDecrement(&count)); }
  LONG Value() const { return count; }

 private:
  volatile LONG count;  // Interlocked only
};

// AddRef and Release for a double implementing Interfaces, on a
// DoubleRefCount: the last Release deletes it. The double writes its own
// QueryInterface. Starts with the creator's one reference.
template <class... Interfaces>
class DoubleUnknown : public Interfaces... {
 public:
  DoubleUnknown(const DoubleUnknown&) = delete;
  DoubleUnknown& operator=(const DoubleUnknown&) = delete;

  STDMETHODIMP_(ULONG) AddRef() override { return refCount.Increment(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG count = refCount.Decrement();
    if (count == 0) delete this;
    return count;
  }

  LONG RefCount() const { return refCount.Value(); }

 protected:
  DoubleUnknown() = default;
  // Only Release destroys a double.
  virtual ~DoubleUnknown() = default;

 private:
  DoubleRefCount refCount;
};

// The count an object reports: AddRef and Release once and take what Release
// returned. For objects whose counts are exact (the doubles, this module's own).
LONG RefCountOf(IUnknown* object);

// Takes over the creator's reference of a new double without adding one.
template <class T>
Microsoft::WRL::ComPtr<T> Adopt(T* created) {
  Microsoft::WRL::ComPtr<T> owner;
  *owner.GetAddressOf() = created;
  return owner;
}

// new (std::nothrow) T(args...), owned by the returned pointer (empty when out
// of memory).
template <class T, class... Args>
Microsoft::WRL::ComPtr<T> MakeDouble(Args&&... args) {
  return Adopt(new (std::nothrow) T(std::forward<Args>(args)...));
}

// The string form of a GUID: "{5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}".
std::wstring GuidString(const GUID& guid);

// Deep copies of media types the way the platform hands them across COM: the
// format block in CoTaskMem and a new reference on pUnk.
HRESULT CopyMediaTypeFields(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source);
// Frees what CopyMediaTypeFields allocated and clears the fields.
void FreeMediaTypeFields(AM_MEDIA_TYPE* type);
// A CoTaskMem copy of the whole record (null when out of memory); the caller
// frees it with FreeCoTaskMediaType.
AM_MEDIA_TYPE* CoTaskCopyMediaType(const AM_MEDIA_TYPE& source);
// Frees a record from CoTaskCopyMediaType or IMediaSample::GetMediaType. Null is
// accepted.
void FreeCoTaskMediaType(AM_MEDIA_TYPE* type);

using support::ScopedCoInit;

// Runs a function on a new Win32 thread (so a test has its handle, for its
// priority, and its id, for its messages). The destructor waits for the thread
// to end: a test whose thread hangs fails by the CTest time-out, not by a crash.
class TestThread {
 public:
  explicit TestThread(std::function<void()> body);
  ~TestThread();
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  bool Started() const { return handle != nullptr; }
  // True when the thread has ended within timeoutMs.
  bool Join(DWORD timeoutMs);
  HANDLE Handle() const { return handle; }
  DWORD Id() const { return id; }

 private:
  static DWORD WINAPI Run(void* context);

  std::function<void()> body;
  HANDLE handle = nullptr;
  DWORD id = 0;
};

using support::NowMs;
using support::PreciseNow;

}  // namespace tacemo::testing
