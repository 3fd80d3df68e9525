/*
 * Reads, changes and removes registry keys for the registration tests, each time in the registry
 * view the caller passes. Lookups turn a missing or unreadable key into false, zero or an empty
 * list, while changes return a Win32 error code. Forced removal combines the helpers: it checks
 * that the key exists, opens the access rights from the top down while listing subkeys, then
 * deletes the contents before the key itself. No key handle stays open between calls.
 */
#include "registration_support.h"

#include <objbase.h>
#include <sddl.h>

namespace tacemo::testing {

const CLSID kTestClassA = {
    0x7a3c9e10, 0x5d21, 0x4b8a, {0x9f, 0x6e, 0x2c, 0x4d, 0x8b, 0x1a, 0x0e, 0x01}};
const CLSID kTestClassB = {
    0x7a3c9e10, 0x5d21, 0x4b8a, {0x9f, 0x6e, 0x2c, 0x4d, 0x8b, 0x1a, 0x0e, 0x02}};
const CLSID kTestClassC = {
    0x7a3c9e10, 0x5d21, 0x4b8a, {0x9f, 0x6e, 0x2c, 0x4d, 0x8b, 0x1a, 0x0e, 0x03}};

namespace {

// Grants everyone full access to a key and everything below it, so that what a
// test locked can be removed.
void UnlockTree(HKEY root, const std::wstring& path, REGSAM view) {
  PSECURITY_DESCRIPTOR open = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1,
                                                            &open, nullptr)) {
    return;
  }
  HKEY key = nullptr;
  // Asks for WRITE_DAC alone, which a key's owner normally keeps even when its access list denies
  // everything else.
  if (RegOpenKeyExW(root, path.c_str(), 0, WRITE_DAC | view, &key) == ERROR_SUCCESS) {
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, open);
    RegCloseKey(key);
  }
  LocalFree(open);
  // Must follow the change above: listing needs read access, and a key still locked would give an
  // empty list and hide its children.
  for (const std::wstring& name : SubkeyNames(root, path, view)) {
    UnlockTree(root, path + L"\\" + name, view);
  }
}

}  // namespace

std::wstring ClassKeyPath(const CLSID& classId) { return L"CLSID\\" + GuidString(classId); }

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  // Any access at all: a key that denies reading still exists.
  const LONG error = RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL | view, &key);
  if (error == ERROR_SUCCESS) RegCloseKey(key);
  return error == ERROR_SUCCESS || error == ERROR_ACCESS_DENIED;
}

// Succeeds only for REG_SZ values. On failure the text is empty and the byte count is left
// untouched.
bool ReadString(HKEY root, const std::wstring& path, const wchar_t* valueName, std::wstring* text,
                DWORD* bytes, REGSAM view) {
  text->clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD size = 0;
  LONG error = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  // One extra zero, because the registry may hold a string without its terminator: 10 stored bytes
  // give 6 characters, the last one zero.
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  if (error == ERROR_SUCCESS && type == REG_SZ) {
    error = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                             &size);
  }
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || type != REG_SZ) return false;
  if (bytes) *bytes = size;
  *text = data.data();
  return true;
}

std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path, REGSAM view) {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | view, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Reset in each round, since RegEnumKeyExW overwrites it with the length of the name. Key
    // names have at most 255 characters, so 256 leaves room for the terminator.
    DWORD chars = 256;
    if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return names;
}

// A key that is missing or cannot be opened also gives 0, so check KeyExists when the difference
// matters.
DWORD ValueCount(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return 0;
  }
  DWORD values = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    values = 0;
  }
  RegCloseKey(key);
  return values;
}

// Creates missing parent keys too and opens a key that already exists. The text goes into a value
// named "Owner", not the default value; null text creates the key alone.
LONG CreateKeyWithValue(HKEY root, const std::wstring& path, const wchar_t* text, REGSAM view) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                               &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  if (text) {
    error = RegSetValueExW(key, L"Owner", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return error;
}

// Replaces only the access list and leaves the owner as it is, so UnlockTree can undo a lock set
// here.
LONG SetKeyAccess(HKEY root, const std::wstring& path, const wchar_t* sddl, REGSAM view) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return static_cast<LONG>(GetLastError());
  }
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(root, path.c_str(), 0, WRITE_DAC | view, &key);
  if (error == ERROR_SUCCESS) {
    error = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    RegCloseKey(key);
  }
  LocalFree(descriptor);
  return error;
}

LONG ForceRemoveKey(HKEY root, const std::wstring& path, REGSAM view) {
  if (!KeyExists(root, path, view)) return ERROR_SUCCESS;
  UnlockTree(root, path, view);
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key);
  if (error != ERROR_SUCCESS) return error;
  // With a null subkey this empties the key but leaves the key itself, which the last call then
  // deletes in the same view.
  error = RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return error;
  return RegDeleteKeyExW(root, path.c_str(), view, 0);
}

std::wstring ExecutableDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(length);
  // Keeps the separator: "C:\out\tests.exe" gives "C:\out\".
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace tacemo::testing
