#include "object/dispatch_face.h"

#include <control.h>

#include <cwchar>

#include "object/result.h"

namespace tacemo {

namespace {

using LoadRegTypeLibFunction = HRESULT(STDAPICALLTYPE*)(REFGUID library, WORD major, WORD minor,
                                                        LCID locale, ITypeLib** out);
using LoadTypeLibFunction = HRESULT(STDAPICALLTYPE*)(LPCOLESTR file, ITypeLib** out);

// A failure to load the automation library or to find one of its entry points.
HRESULT DispatchLibraryFailure() { return LastErrorResult(); }

template <class Function>
Function FindEntryPoint(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// The fallback type library by full path: a bare file name would let the
// current directory or the search path supply it.
HRESULT FallbackTypeLibraryPath(wchar_t (&path)[MAX_PATH]) {
  static const wchar_t kName[] = L"\\control.tlb";
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0) return LastErrorResult();
  if (length + std::wcslen(kName) >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  std::wcscat(path, kName);
  return S_OK;
}

}  // namespace

HMODULE DispatchLibraryHandle = nullptr;
CriticalLock DispatchTypeInfo::loadLock;

HMODULE LoadDispatchLibrary() {
  LockHolder holder(&DispatchTypeInfo::loadLock);
  return DispatchTypeInfo::LoadLibraryLocked();
}

HMODULE DispatchTypeInfo::LoadLibraryLocked() {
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

HRESULT DispatchTypeInfo::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT DispatchTypeInfo::GetTypeInfo(REFIID iid, UINT index, LCID locale, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
  LockHolder holder(&loadLock);
  if (!typeInfo) RETURN_IF_FAILED(LoadTypeInfo(iid, locale));
  return typeInfo.CopyTo(out);
}

HRESULT DispatchTypeInfo::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID locale,
                                        DISPID* ids) {
  // The platform's type information writes through these unchecked.
  if (!names || !ids) return E_POINTER;
  Microsoft::WRL::ComPtr<ITypeInfo> info;
  RETURN_IF_FAILED(GetTypeInfo(iid, 0, locale, &info));
  return info->GetIDsOfNames(names, nameCount, ids);
}

HRESULT DispatchTypeInfo::Invoke(void* face, REFIID faceIid, DISPID member, REFIID callerIid,
                                 LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* exception, UINT* argumentError) {
  if (!IsEqualIID(callerIid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!params) return E_POINTER;  // the type information reads through it
  Microsoft::WRL::ComPtr<ITypeInfo> info;
  RETURN_IF_FAILED(GetTypeInfo(faceIid, 0, locale, &info));
  return info->Invoke(face, member, flags, params, result, exception, argumentError);
}

HRESULT DispatchTypeInfo::LoadTypeInfo(REFIID iid, LCID locale) {
  // Pinned once loaded, so the type information never outlives the code
  // behind it.
  const HMODULE library = LoadLibraryLocked();
  if (!library) return DispatchLibraryFailure();
  const auto loadRegTypeLib = FindEntryPoint<LoadRegTypeLibFunction>(library, "LoadRegTypeLib");
  if (!loadRegTypeLib) return DispatchLibraryFailure();

  Microsoft::WRL::ComPtr<ITypeLib> typeLibrary;
  if (FAILED(loadRegTypeLib(LIBID_QuartzTypeLib, 1, 0, locale, &typeLibrary))) {
    const auto loadTypeLib = FindEntryPoint<LoadTypeLibFunction>(library, "LoadTypeLib");
    if (!loadTypeLib) return DispatchLibraryFailure();
    wchar_t path[MAX_PATH];
    RETURN_IF_FAILED(FallbackTypeLibraryPath(path));
    typeLibrary.Reset();
    RETURN_IF_FAILED(loadTypeLib(path, &typeLibrary));
  }

  // The type information keeps what it needs of the library.
  Microsoft::WRL::ComPtr<ITypeInfo> loaded;
  RETURN_IF_FAILED(typeLibrary->GetTypeInfoOfGuid(iid, &loaded));
  typeInfo.Swap(loaded);
  return S_OK;
}

}  // namespace tacemo
