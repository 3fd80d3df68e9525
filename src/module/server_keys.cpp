#include "module/server_keys.h"

#include <cwchar>

namespace tacemo {
namespace {

constexpr int kGuidChars = 39;
constexpr DWORD kKeyNameChars = 260;

HRESULT RegistryResult(LONG error) {
  return error == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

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
  HKEY classKey = nullptr;
  LONG error = RegCreateKeyW(HKEY_CLASSES_ROOT, path, &classKey);
  if (error != ERROR_SUCCESS) return RegistryResult(error);
  error = SetDefaultValue(classKey, friendlyName);
  if (error != ERROR_SUCCESS) {
    RegCloseKey(classKey);
    return RegistryResult(error);
  }
  HKEY serverKey = nullptr;
  error = RegCreateKeyW(classKey, serverType, &serverKey);
  if (error != ERROR_SUCCESS) {
    RegCloseKey(classKey);
    return RegistryResult(error);
  }
  // The module path is written as given, whatever its length: a long path
  // must not be cut to fit a fixed buffer.
  error = SetDefaultValue(serverKey, modulePath);
  if (error == ERROR_SUCCESS) {
    error =
        RegSetValueExW(serverKey, L"ThreadingModel", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(threadingModel), StringBytes(threadingModel));
  }
  RegCloseKey(classKey);
  RegCloseKey(serverKey);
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
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, subkeyName, 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS) return S_OK;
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
    if (RegEnumKeyExW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (std::wcscmp(name, previous) == 0) {
      ++index;
      continue;
    }
    DeleteKeyTree(key, name);
    std::wmemcpy(previous, name, nameChars + 1);
  }
  RegCloseKey(key);
  RegDeleteKeyW(parent, subkeyName);
  return S_OK;
}

HRESULT ApplyServerKeys(const ClassTable& table, const wchar_t* modulePath, BOOL doRegister) {
  HRESULT result = S_OK;
  for (LONG i = 0; i < table.rowCount; ++i) {
    const ClassEntry& row = table.rows[i];
    result = doRegister ? RegisterServerKeys(*row.classId, row.name, modulePath, L"Both",
                                             L"InprocServer32")
                        : UnregisterServerKeys(*row.classId);
    if (FAILED(result)) break;
  }
  return result;
}

}  // namespace tacemo
