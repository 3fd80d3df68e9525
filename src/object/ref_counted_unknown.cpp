#include "object/ref_counted_unknown.h"

#include <cwchar>

namespace tacemo {

volatile LONG LiveObjectCount = 0;
HMODULE DispatchLibraryHandle = nullptr;

HMODULE LoadDispatchLibrary() {
  if (DispatchLibraryHandle) return DispatchLibraryHandle;
  // By full path: a bare name would let the current directory or the search
  // path supply the library.
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  static const wchar_t kName[] = L"\\OleAut32.dll";
  if (length == 0 || length + std::wcslen(kName) >= MAX_PATH) {
    if (length != 0) SetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  std::wcscat(path, kName);
  const HMODULE library = LoadLibraryW(path);
  if (!library) return nullptr;
  // Kept for the life of the process, never freed: the type information
  // handed to clients runs the library's code, and a client may hold it after
  // every object of this module is gone, in a host that never loaded the
  // library itself. The pin also survives a client's surplus FreeLibrary; the
  // reference taken above keeps it should the pin fail.
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, path, &pinned);
  DispatchLibraryHandle = library;
  return DispatchLibraryHandle;
}

TrackedObject::TrackedObject(const wchar_t* /*objectName: diagnostics only*/) {
  InterlockedIncrement(&LiveObjectCount);
}

TrackedObject::~TrackedObject() { InterlockedDecrement(&LiveObjectCount); }

RefCountedUnknown::RefCountedUnknown(const wchar_t* objectName, IUnknown* outer)
    : TrackedObject(objectName), outerUnknown(outer ? outer : AsUnknown()), refCount(0) {}

HRESULT STDMETHODCALLTYPE RefCountedUnknown::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) return HandOutInterface(AsUnknown(), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE RefCountedUnknown::InnerAddRef() {
  const LONG count = InterlockedIncrement(&refCount);
  return count == 0 ? 1 : static_cast<ULONG>(count);
}

ULONG STDMETHODCALLTYPE RefCountedUnknown::InnerRelease() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) {
    // Stands at 1 while the destructor runs, so references its own clean-up
    // takes and drops never bring it to zero again.
    refCount = 1;
    delete this;
    return 0;
  }
  return count == 0 ? 1 : static_cast<ULONG>(count);
}

}  // namespace tacemo
