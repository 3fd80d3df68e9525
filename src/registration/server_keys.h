#pragma once

#include <windows.h>

namespace tacemo {

// COM server keys under HKEY_CLASSES_ROOT\CLSID, written and removed on the
// registration tool's thread; no lock.

HRESULT RegisterServerKeys(const CLSID& classId, const wchar_t* friendlyName,
                           const wchar_t* modulePath, const wchar_t* threadingModel,
                           const wchar_t* serverType);

// Removes the class key with everything below it; always S_OK.
HRESULT UnregisterServerKeys(const CLSID& classId);

// Deletes parent\subkeyName with its whole subtree. E_FAIL for an empty name, so
// the parent itself is never emptied; a subkey that survives its deletion is
// passed over, and the key being deleted then stays.
HRESULT DeleteKeyTree(HKEY parent, const wchar_t* subkeyName);

}  // namespace tacemo
