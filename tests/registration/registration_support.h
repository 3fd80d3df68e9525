#pragma once

// Registry helpers shared by the registration tests. They go straight to the
// platform's registry functions, never through the module's own key code, so
// that they can judge what it wrote.
#include <windows.h>

#include <string>
#include <vector>

#include "doubles/test_com.h"

namespace tacemo::testing {

// Classes that only the registration tests use; none is a real COM server.
// {7A3C9E10-5D21-4B8A-9F6E-2C4D8B1A0E01} and the following ones.
extern const CLSID kTestClassA;
extern const CLSID kTestClassB;
extern const CLSID kTestClassC;

// "CLSID\{...}", relative to HKEY_CLASSES_ROOT.
std::wstring ClassKeyPath(const CLSID& classId);

// The registry view of this process's own architecture, and the other one.
constexpr REGSAM kOwnView =
#ifdef _WIN64
    KEY_WOW64_64KEY;
#else
    KEY_WOW64_32KEY;
#endif
constexpr REGSAM kOtherView = kOwnView == KEY_WOW64_64KEY ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = kOwnView);

// A REG_SZ value (name null: the default value). False when the key or the
// value is missing or the value is not REG_SZ; *bytes gets its stored size.
bool ReadString(HKEY root, const std::wstring& path, const wchar_t* valueName, std::wstring* text,
                DWORD* bytes = nullptr, REGSAM view = kOwnView);

// Names of the key's direct subkeys and the number of its values; empty and 0
// for a key that cannot be read.
std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path, REGSAM view = kOwnView);
DWORD ValueCount(HKEY root, const std::wstring& path, REGSAM view = kOwnView);

// Creates root\path (and the keys above it); with a value "Owner" = text when
// text is given. ERROR_SUCCESS or the registry error.
LONG CreateKeyWithValue(HKEY root, const std::wstring& path, const wchar_t* text = nullptr,
                        REGSAM view = kOwnView);

// Replaces the key's access list with the one that an SDDL string describes
// ("D:P" denies everyone everything; the owner can still change the list).
LONG SetKeyAccess(HKEY root, const std::wstring& path, const wchar_t* sddl, REGSAM view = kOwnView);

// Removes root\path with its whole subtree whatever access lists were put on
// it; ERROR_SUCCESS also when it did not exist.
LONG ForceRemoveKey(HKEY root, const std::wstring& path, REGSAM view = kOwnView);

// The full path of this test executable's directory, with a trailing '\'.
std::wstring ExecutableDirectory();

}  // namespace tacemo::testing
