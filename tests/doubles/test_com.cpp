#include "doubles/test_com.h"

#include <objbase.h>

#include <cstring>

namespace tacemo::testing {

namespace {

volatile LONG liveDoubles = 0;  // Interlocked only

}  // namespace

LONG LiveDoubleCount() { return InterlockedCompareExchange(&liveDoubles, 0, 0); }

DoubleRefCount::DoubleRefCount() : count(1) { InterlockedIncrement(&liveDoubles); }

DoubleRefCount::~DoubleRefCount() { InterlockedDecrement(&liveDoubles); }

// The caller must hold a reference, or this Release would be the last one.
LONG RefCountOf(IUnknown* object) {
  object->AddRef();
  return static_cast<LONG>(object->Release());
}

std::wstring GuidString(const GUID& guid) {
  wchar_t text[39];
  if (StringFromGUID2(guid, text, 39) == 0) return std::wstring();
  return text;
}

// The plain assignment first shares the source's pointers. pbFormat is cleared so that no path
// leaves the target with the source's block, and when the allocation fails pUnk is cleared too,
// because no reference was taken on it.
HRESULT CopyMediaTypeFields(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source) {
  *target = source;
  target->pbFormat = nullptr;
  if (source.cbFormat != 0 && source.pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source.pbFormat, source.cbFormat);
  } else {
    target->cbFormat = 0;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

void FreeMediaTypeFields(AM_MEDIA_TYPE* type) {
  CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
  type->cbFormat = 0;
  if (type->pUnk) type->pUnk->Release();
  type->pUnk = nullptr;
}

AM_MEDIA_TYPE* CoTaskCopyMediaType(const AM_MEDIA_TYPE& source) {
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!copy) return nullptr;
  if (FAILED(CopyMediaTypeFields(copy, source))) {
    CoTaskMemFree(copy);
    return nullptr;
  }
  return copy;
}

void FreeCoTaskMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaTypeFields(type);
  CoTaskMemFree(type);
}

TestThread::TestThread(std::function<void()> threadBody) : body(std::move(threadBody)) {
  // The new thread may call body at once, so it is created only after the members are initialised.
  handle = CreateThread(nullptr, 0, Run, this, 0, &id);
}

TestThread::~TestThread() {
  if (!handle) return;
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

bool TestThread::Join(DWORD timeoutMs) {
  return handle && WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0;
}

DWORD WINAPI TestThread::Run(void* context) {
  static_cast<TestThread*>(context)->body();
  return 0;
}

}  // namespace tacemo::testing
