#include "registration/server_keys.h"

#include <cwchar>

#include "registration/registry_key.h"

namespace tacemo {
namespace {

constexpr int kGuidChars = 39;
constexpr DWORD kKeyNameChars = 260;

// "CLSID\{...}" for the class id.
void ClassKeyPath(const CLSID& classId, wchar_t (&path)[MAX_PATH]) {
  wchar_t guid[kGuidChars];
  StringFromGUID2(classId, guid, kGuidChars);
  wsprintfW(path, L"CLSID\\%ls", guid);
}

DWORD StringBytes(const wchar_t* text) {
  return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
}

// RegSetValueW takes its length from the string; the count is what REG_SZ needs.
LONG SetDefaultValue(HKEY key, const wchar_t* text) {
  return RegSetValueW(key, nullptr, REG_SZ, text, StringBytes(text));
}

}  // namespace

HRESULT RegisterServerKeys(const CLSID& classId, const wchar_t* friendlyName,
                           const wchar_t* modulePath, const wchar_t* threadingModel,
                           const wchar_t* serverType) {
  wchar_t path[MAX_PATH];
  ClassKeyPath(classId, path);
  RegistryKey classKey;
  LONG error = RegCreateKeyW(HKEY_CLASSES_ROOT, path, classKey.Receive());
  if (error != ERROR_SUCCESS) return RegistryResult(error);
  error = SetDefaultValue(classKey.Get(), friendlyName);
  if (error != ERROR_SUCCESS) return RegistryResult(error);
  RegistryKey serverKey;
  error = RegCreateKeyW(classKey.Get(), serverType, serverKey.Receive());
  if (error != ERROR_SUCCESS) return RegistryResult(error);
  // The module path is written as given, whatever its length: a long path
  // must not be cut to fit a fixed buffer.
  error = SetDefaultValue(serverKey.Get(), modulePath);
  if (error != ERROR_SUCCESS) return RegistryResult(error);
  error =
      RegSetValueExW(serverKey.Get(), L"ThreadingModel", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(threadingModel), StringBytes(threadingModel));
  return RegistryResult(error);
}

HRESULT UnregisterServerKeys(const CLSID& classId) {
  wchar_t path[MAX_PATH];
  ClassKeyPath(classId, path);
  DeleteKeyTree(HKEY_CLASSES_ROOT, path);
  return S_OK;
}

HRESULT DeleteKeyTree(HKEY parent, const wchar_t* subkeyName) {
  if (!subkeyName || subkeyName[0] == L'\0') return E_FAIL;
  RegistryKey key;
  if (RegOpenKeyExW(parent, subkeyName, 0, MAXIMUM_ALLOWED, key.Receive()) != ERROR_SUCCESS) {
    return S_OK;
  }
  // Each nested call removes the subkey it is given, so the next one moves up to
  // the same index. A subkey that survives (its access list denies the deletion,
  // or the listing of its own subkeys) comes back there under the same name and
  // is stepped over: recognised by its name, not by opening it, since one that
  // denies reading cannot be opened either.
  DWORD index = 0;
  wchar_t previous[kKeyNameChars] = L"";
  for (;;) {
    wchar_t name[kKeyNameChars];
    DWORD nameChars = kKeyNameChars;
    if (RegEnumKeyExW(key.Get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (std::wcscmp(name, previous) == 0) {
      ++index;
      continue;
    }
    DeleteKeyTree(key.Get(), name);
    std::wmemcpy(previous, name, nameChars + 1);
  }
  key.Close();  // before its deletion, as an open key would outlive it
  RegDeleteKeyW(parent, subkeyName);
  return S_OK;
}

}  // namespace tacemo
