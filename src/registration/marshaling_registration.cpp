#include "registration/marshaling_registration.h"

#include <oleauto.h>

#include <cwchar>
#include <memory>
#include <new>
#include <wrl/client.h>

#include "object/dispatch_face.h"
#include "object/result.h"
#include "registration/registry_key.h"

namespace tacemo {
namespace {

constexpr int kGuidChars = 39;

DWORD StringBytes(const wchar_t* text) {
  return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
}

HRESULT SetString(const wchar_t* key, const wchar_t* valueName, const wchar_t* text) {
  return RegistryResult(
      RegSetKeyValueW(HKEY_CLASSES_ROOT, key, valueName, REG_SZ, text, StringBytes(text)));
}

// Deletes a whole tree; one already gone is a success.
HRESULT DeleteTree(const wchar_t* key) {
  LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
  if (error == ERROR_SUCCESS) error = RegDeleteKeyW(HKEY_CLASSES_ROOT, key);  // if still there
  return error == ERROR_FILE_NOT_FOUND ? S_OK : RegistryResult(error);
}

// Whether key's default value is exactly text.
bool DefaultValueIs(const wchar_t* key, const wchar_t* text) {
  wchar_t value[kGuidChars + 1] = L"";
  DWORD bytes = sizeof(value);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  return _wcsicmp(value, text) == 0;
}

bool HasSubkeys(const wchar_t* key, bool (*ignored)(const wchar_t* name)) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  bool found = false;
  wchar_t name[MAX_PATH];
  for (DWORD i = 0;; ++i) {
    DWORD chars = MAX_PATH;
    if (RegEnumKeyExW(opened, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (!ignored || !ignored(name)) {
      found = true;
      break;
    }
  }
  RegCloseKey(opened);
  return found;
}

bool IsVersionAttribute(const wchar_t* name) {
  return _wcsicmp(name, L"FLAGS") == 0 || _wcsicmp(name, L"HELPDIR") == 0;
}

// What UnRegisterTypeLib removes: this architecture's path, then each key
// above it that nothing else (another architecture, another version) is left
// in.
HRESULT RemoveTypeLibKeys(const wchar_t* libGuid, const wchar_t* versionKey,
                          const wchar_t* kindKey) {
  RETURN_IF_FAILED(DeleteTree(kindKey));
  wchar_t localeKey[MAX_PATH];
  wsprintfW(localeKey, L"%ls\\0", versionKey);
  if (HasSubkeys(localeKey, nullptr)) return S_OK;
  RETURN_IF_FAILED(DeleteTree(localeKey));
  if (HasSubkeys(versionKey, IsVersionAttribute)) return S_OK;
  RETURN_IF_FAILED(DeleteTree(versionKey));
  wchar_t libKey[MAX_PATH];
  wsprintfW(libKey, L"TypeLib\\%ls", libGuid);
  if (HasSubkeys(libKey, nullptr)) return S_OK;
  return DeleteTree(libKey);
}

template <typename Function>
Function DispatchFunction(const char* name) {
  const HMODULE library = LoadDispatchLibrary();
  if (!library) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

}  // namespace

HRESULT RegisterProxyStub(const CLSID& proxyClass, const ProxyStubInterface* interfaces,
                          size_t interfaceCount, const wchar_t* modulePath, BOOL doRegister) {
  wchar_t proxyGuid[kGuidChars];
  StringFromGUID2(proxyClass, proxyGuid, kGuidChars);
  wchar_t classKey[MAX_PATH];
  wsprintfW(classKey, L"CLSID\\%ls", proxyGuid);
  for (size_t i = 0; i < interfaceCount; ++i) {
    wchar_t iid[kGuidChars];
    StringFromGUID2(*interfaces[i].iid, iid, kGuidChars);
    wchar_t key[MAX_PATH], proxyKey[MAX_PATH], methodsKey[MAX_PATH];
    wsprintfW(key, L"Interface\\%ls", iid);
    wsprintfW(proxyKey, L"%ls\\ProxyStubClsid32", key);
    wsprintfW(methodsKey, L"%ls\\NumMethods", key);
    if (!doRegister) {
      if (DefaultValueIs(proxyKey, proxyGuid)) RETURN_IF_FAILED(DeleteTree(key));
      continue;
    }
    wchar_t methods[16];
    wsprintfW(methods, L"%lu", static_cast<unsigned long>(interfaces[i].methodCount));
    RETURN_IF_FAILED(SetString(key, nullptr, interfaces[i].name));
    RETURN_IF_FAILED(SetString(methodsKey, nullptr, methods));
    RETURN_IF_FAILED(SetString(proxyKey, nullptr, proxyGuid));
  }
  if (!doRegister) return DeleteTree(classKey);
  wchar_t serverKey[MAX_PATH];
  wsprintfW(serverKey, L"%ls\\InprocServer32", classKey);
  RETURN_IF_FAILED(SetString(classKey, nullptr, L"Velostra Tacemo proxy/stub"));
  // The module path as given, whatever its length.
  RETURN_IF_FAILED(SetString(serverKey, nullptr, modulePath));
  return SetString(serverKey, L"ThreadingModel", L"Both");
}

HRESULT RegisterTypeLibrary(const wchar_t* modulePath, const GUID& libId, WORD major, WORD minor,
                            BOOL doRegister) {
#ifdef _WIN64
  const SYSKIND kind = SYS_WIN64;
  const wchar_t* const kindName = L"win64";
#else
  const SYSKIND kind = SYS_WIN32;
  const wchar_t* const kindName = L"win32";
#endif
  if (!doRegister) {
    // UnRegisterTypeLib fails for a library that is not registered (Wine:
    // E_INVALIDARG), so what is not there is not asked for.
    wchar_t libGuid[kGuidChars];
    StringFromGUID2(libId, libGuid, kGuidChars);
    wchar_t key[MAX_PATH];
    wsprintfW(key, L"TypeLib\\%ls\\%x.%x\\0\\%ls", libGuid, major, minor, kindName);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return S_OK;
    RegCloseKey(opened);
    using Unregister = HRESULT(STDAPICALLTYPE*)(REFGUID, WORD, WORD, LCID, SYSKIND);
    const auto unregister = DispatchFunction<Unregister>("UnRegisterTypeLib");
    if (!unregister) return LastErrorResult();
    if (SUCCEEDED(unregister(libId, major, minor, LOCALE_NEUTRAL, kind))) return S_OK;
    // It reloads the library from the registered path first, and finds none
    // beyond MAX_PATH (Wine): the same keys are then removed here.
    wchar_t version[MAX_PATH];
    wsprintfW(version, L"TypeLib\\%ls\\%x.%x", libGuid, major, minor);
    return RemoveTypeLibKeys(libGuid, version, key);
  }
  using Load = HRESULT(STDAPICALLTYPE*)(LPCOLESTR, REGKIND, ITypeLib**);
  using Register = HRESULT(STDAPICALLTYPE*)(ITypeLib*, LPCOLESTR, LPCOLESTR);
  const auto load = DispatchFunction<Load>("LoadTypeLibEx");
  const auto registerLibrary = DispatchFunction<Register>("RegisterTypeLib");
  if (!load || !registerLibrary) return LastErrorResult();
  Microsoft::WRL::ComPtr<ITypeLib> library;
  HRESULT result = load(modulePath, REGKIND_NONE, &library);
  if (FAILED(result)) {
    // Wine's LoadTypeLibEx finds no file beyond MAX_PATH; the short form of
    // the same path reaches it. The registry still gets the full path.
    const DWORD shortChars = GetShortPathNameW(modulePath, nullptr, 0);
    if (shortChars == 0) return result;
    std::unique_ptr<wchar_t[]> shortPath(new (std::nothrow) wchar_t[shortChars]);
    if (!shortPath) return E_OUTOFMEMORY;
    if (GetShortPathNameW(modulePath, shortPath.get(), shortChars) == 0) return result;
    RETURN_IF_FAILED(load(shortPath.get(), REGKIND_NONE, &library));
  }
  return registerLibrary(library.Get(), modulePath, nullptr);
}

}  // namespace tacemo
