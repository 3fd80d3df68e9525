#include "registration/stand_in_switch.h"

#include <uuids.h>

#include <cwchar>
#include <wrl/client.h>

#include "object/result.h"
#include "registration/filter_registration.h"
#include "registration/registry_key.h"

namespace tacemo {

const wchar_t kStandInStateKey[] = L"Software\\Velostra\\Tacemo\\StandIn";
#ifdef _WIN64
const wchar_t kStandInUserStateKey[] = L"Software\\Velostra\\Tacemo\\StandIn\\x64";
#else
const wchar_t kStandInUserStateKey[] = L"Software\\Velostra\\Tacemo\\StandIn\\x86";
#endif
const wchar_t kStandInInstanceName[] = L"Default DirectSound Device";

namespace {

constexpr int kGuidChars = 39;
constexpr size_t kPathChars = 512;
// The state's names: per platform class a subkey named by its class id.
const wchar_t kClassKeyExisted[] = L"ClassKey";
const wchar_t kTreatAsKeyExisted[] = L"TreatAsKey";
const wchar_t kTreatAsValue[] = L"TreatAs";  // the default value, type and bytes as they were
const wchar_t kEntryExisted[] = L"CategoryEntry";
const wchar_t kEntryCopy[] = L"Category";  // the entry's whole key as it was
// A value named by each key that on created (a TreatAs key and the keys
// above it that were missing, which a user's classes often lack), for off to
// remove again once empty.
const wchar_t kCreatedKeys[] = L"Created";

// Where a scope's keys are: the root and the state under it.
struct ScopeKeys {
  HKEY root;
  const wchar_t* stateKey;
};

ScopeKeys KeysOf(const StandInPlan& plan, StandInScope scope) {
  if (scope == StandInScope::kUser) return {HKEY_CURRENT_USER, plan.userStateKey};
  return {HKEY_LOCAL_MACHINE, plan.stateKey};
}

bool IsMissing(LONG error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

struct GuidText {
  explicit GuidText(const GUID& guid) { StringFromGUID2(guid, text, kGuidChars); }
  wchar_t text[kGuidChars];
};

struct KeyPath {
  wchar_t text[kPathChars];
};

KeyPath ClassPath(const CLSID& classId) {
  KeyPath path;
  swprintf(path.text, kPathChars, L"Software\\Classes\\CLSID\\%ls", GuidText(classId).text);
  return path;
}

KeyPath TreatAsPath(const CLSID& classId) {
  KeyPath path;
  swprintf(path.text, kPathChars, L"Software\\Classes\\CLSID\\%ls\\TreatAs",
           GuidText(classId).text);
  return path;
}

// Where the platform's mapper keeps an instance of a category.
KeyPath EntryPath(const wchar_t* instanceName) {
  KeyPath path;
  swprintf(path.text, kPathChars, L"Software\\Classes\\CLSID\\%ls\\Instance\\%ls",
           GuidText(CLSID_AudioRendererCategory).text, instanceName);
  return path;
}

LONG OpenScopeKey(HKEY root, const wchar_t* path, REGSAM access, RegistryKey* key) {
  return RegOpenKeyExW(root, path, 0, access, key->Receive());
}

HRESULT KeyExists(HKEY root, const wchar_t* path, bool* exists) {
  RegistryKey key;
  const LONG error = OpenScopeKey(root, path, KEY_READ, &key);
  *exists = error == ERROR_SUCCESS;
  return *exists || IsMissing(error) ? S_OK : RegistryResult(error);
}

HRESULT SetFlag(HKEY key, const wchar_t* name, bool flag) {
  const DWORD value = flag ? 1 : 0;
  return RegistryResult(RegSetValueExW(key, name, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

// False when the value is missing; a failure to read fails.
HRESULT GetFlag(HKEY key, const wchar_t* name, bool* present, bool* flag) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  const LONG error =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  *present = error == ERROR_SUCCESS;
  *flag = *present && type == REG_DWORD && value != 0;
  return *present || IsMissing(error) ? S_OK : RegistryResult(error);
}

// A value as it is stored: its type and bytes.
struct StoredValue {
  bool present = false;
  DWORD type = REG_NONE;
  DWORD size = 0;
  BYTE data[2048];
};

HRESULT ReadValue(HKEY key, const wchar_t* name, StoredValue* value) {
  value->size = sizeof(value->data);
  const LONG error = RegQueryValueExW(key, name, nullptr, &value->type, value->data, &value->size);
  value->present = error == ERROR_SUCCESS;
  return value->present || IsMissing(error) ? S_OK : RegistryResult(error);
}

HRESULT WriteValue(HKEY key, const wchar_t* name, const StoredValue& value) {
  return RegistryResult(RegSetValueExW(key, name, 0, value.type, value.data, value.size));
}

// Whether the key's default value is the stand-in's class id.
bool NamesStandIn(const StoredValue& value, const wchar_t* standIn) {
  if (!value.present || value.type != REG_SZ) return false;
  const DWORD chars = value.size / sizeof(wchar_t);
  const auto* text = reinterpret_cast<const wchar_t*>(value.data);
  const size_t length = chars > 0 && text[chars - 1] == L'\0' ? chars - 1 : chars;
  return length == wcslen(standIn) && _wcsnicmp(text, standIn, length) == 0;
}

// Removes root\path when it has neither subkeys nor values.
void RemoveIfEmpty(HKEY root, const wchar_t* path) {
  RegistryKey key;
  if (OpenScopeKey(root, path, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0;
  DWORD values = 0;
  const LONG error = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr,
                                      nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  key.Close();
  if (error == ERROR_SUCCESS && subkeys == 0 && values == 0) {
    RegDeleteKeyW(root, path);
  }
}

// The state key and the vendor keys above it that it alone filled.
HRESULT RemoveState(HKEY root, const wchar_t* stateKey) {
  const LONG error = RegDeleteTreeW(root, stateKey);
  if (error != ERROR_SUCCESS && !IsMissing(error)) return RegistryResult(error);
  RegDeleteKeyW(root, stateKey);
  KeyPath parent;
  swprintf(parent.text, kPathChars, L"%ls", stateKey);
  // Up to, not including, the first level ("Software").
  for (wchar_t* cut = wcsrchr(parent.text, L'\\'); cut; cut = wcsrchr(parent.text, L'\\')) {
    *cut = L'\0';
    if (!wcschr(parent.text, L'\\')) break;
    RemoveIfEmpty(root, parent.text);
  }
  return S_OK;
}

// Records path and each key above it, up to the first level, that is missing.
HRESULT SaveMissingKeys(HKEY root, HKEY state, const wchar_t* path) {
  RegistryKey created;
  RETURN_IF_FAILED(RegistryResult(RegCreateKeyExW(state, kCreatedKeys, 0, nullptr, 0, KEY_WRITE,
                                                  nullptr, created.Receive(), nullptr)));
  KeyPath key;
  swprintf(key.text, kPathChars, L"%ls", path);
  while (wcschr(key.text, L'\\')) {
    bool exists = false;
    RETURN_IF_FAILED(KeyExists(root, key.text, &exists));
    if (exists) return S_OK;
    RETURN_IF_FAILED(SetFlag(created.Get(), key.text, true));
    *wcsrchr(key.text, L'\\') = L'\0';
  }
  return S_OK;
}

// The keys on created, deepest first, where nothing has filled them since.
HRESULT RemoveCreatedKeys(HKEY root, HKEY state) {
  RegistryKey created;
  const LONG opened =
      RegOpenKeyExW(state, kCreatedKeys, 0, KEY_READ | KEY_SET_VALUE, created.Receive());
  if (IsMissing(opened)) return S_OK;
  RETURN_IF_FAILED(RegistryResult(opened));
  // A child's name is longer than its parent's: removing by falling length
  // empties each key before its parent is tried.
  for (;;) {
    KeyPath deepest = {};
    KeyPath name;
    for (DWORD i = 0;; ++i) {
      DWORD chars = kPathChars;
      const LONG error =
          RegEnumValueW(created.Get(), i, name.text, &chars, nullptr, nullptr, nullptr, nullptr);
      if (error == ERROR_NO_MORE_ITEMS) break;
      RETURN_IF_FAILED(RegistryResult(error));
      if (wcslen(name.text) > wcslen(deepest.text)) deepest = name;
    }
    if (deepest.text[0] == L'\0') return S_OK;
    RemoveIfEmpty(root, deepest.text);
    RETURN_IF_FAILED(RegistryResult(RegDeleteValueW(created.Get(), deepest.text)));
  }
}

HRESULT SaveClass(HKEY root, HKEY state, const CLSID& classId, const wchar_t* standIn) {
  RegistryKey saved;
  RETURN_IF_FAILED(RegistryResult(RegCreateKeyExW(state, GuidText(classId).text, 0, nullptr, 0,
                                                  KEY_WRITE, nullptr, saved.Receive(), nullptr)));
  bool classExists = false;
  RETURN_IF_FAILED(KeyExists(root, ClassPath(classId).text, &classExists));
  RegistryKey treatAs;
  const LONG opened = OpenScopeKey(root, TreatAsPath(classId).text, KEY_READ, &treatAs);
  if (opened != ERROR_SUCCESS && !IsMissing(opened)) return RegistryResult(opened);
  StoredValue previous;
  if (opened == ERROR_SUCCESS) RETURN_IF_FAILED(ReadValue(treatAs.Get(), nullptr, &previous));
  // The stand-in's already: the other bitness's on, where the views share the
  // key. Off removes it rather than putting it back.
  const bool ours = NamesStandIn(previous, standIn);
  RETURN_IF_FAILED(SetFlag(saved.Get(), kClassKeyExisted, classExists));
  RETURN_IF_FAILED(SetFlag(saved.Get(), kTreatAsKeyExisted, opened == ERROR_SUCCESS && !ours));
  RETURN_IF_FAILED(SaveMissingKeys(root, state, TreatAsPath(classId).text));
  if (!previous.present || ours) return S_OK;
  return WriteValue(saved.Get(), kTreatAsValue, previous);
}

HRESULT SaveEntry(HKEY root, HKEY state, const wchar_t* instanceName, const wchar_t* standIn) {
  RegistryKey entry;
  const LONG opened = OpenScopeKey(root, EntryPath(instanceName).text, KEY_READ, &entry);
  if (opened != ERROR_SUCCESS && !IsMissing(opened)) return RegistryResult(opened);
  StoredValue boundTo;
  if (opened == ERROR_SUCCESS) RETURN_IF_FAILED(ReadValue(entry.Get(), L"CLSID", &boundTo));
  const bool existed = opened == ERROR_SUCCESS && !NamesStandIn(boundTo, standIn);
  RETURN_IF_FAILED(SetFlag(state, kEntryExisted, existed));
  RETURN_IF_FAILED(SaveMissingKeys(root, state, EntryPath(instanceName).text));
  if (!existed) return S_OK;
  RegistryKey copy;
  RETURN_IF_FAILED(RegistryResult(RegCreateKeyExW(state, kEntryCopy, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, copy.Receive(), nullptr)));
  return RegistryResult(RegCopyTreeW(entry.Get(), nullptr, copy.Get()));
}

HRESULT SaveState(HKEY root, HKEY state, const StandInPlan& plan) {
  const GuidText standIn(*plan.standIn);
  for (LONG i = 0; i < plan.platformClassCount; ++i) {
    RETURN_IF_FAILED(SaveClass(root, state, *plan.platformClasses[i], standIn.text));
  }
  return SaveEntry(root, state, plan.instanceName, standIn.text);
}

HRESULT WriteTreatAs(HKEY root, const CLSID& classId, const wchar_t* standIn) {
  RegistryKey treatAs;
  RETURN_IF_FAILED(
      RegistryResult(RegCreateKeyExW(root, TreatAsPath(classId).text, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, treatAs.Receive(), nullptr)));
  const DWORD bytes = static_cast<DWORD>((wcslen(standIn) + 1) * sizeof(wchar_t));
  return RegistryResult(RegSetValueExW(treatAs.Get(), nullptr, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(standIn), bytes));
}

// The mapper writes under HKEY_CLASSES_ROOT, which for a user's entry this
// process points at the user's classes for the call. Made after the mapper:
// its creation reads the machine's classes.
class UserClassesOverride {
 public:
  explicit UserClassesOverride(HKEY root) {
    if (root != HKEY_CURRENT_USER) return;
    result = RegistryResult(RegCreateKeyExW(root, L"Software\\Classes", 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, classes.Receive(), nullptr));
    if (SUCCEEDED(result)) {
      result = RegistryResult(RegOverridePredefKey(HKEY_CLASSES_ROOT, classes.Get()));
    }
    overridden = SUCCEEDED(result);
  }
  ~UserClassesOverride() {
    if (overridden) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  }
  UserClassesOverride(const UserClassesOverride&) = delete;
  UserClassesOverride& operator=(const UserClassesOverride&) = delete;

  HRESULT Result() const { return result; }

 private:
  RegistryKey classes;
  HRESULT result = S_OK;
  bool overridden = false;
};

HRESULT WriteEntry(HKEY root, const StandInPlan& plan) {
  MapperComScope com;
  Microsoft::WRL::ComPtr<IFilterMapper2> mapper;  // released before COM is
  RETURN_IF_FAILED(
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)));
  const UserClassesOverride classes(root);
  RETURN_IF_FAILED(classes.Result());
  // No merit: the graph builder's choice by merit stays what it was; a lookup
  // by name finds the entry all the same.
  REGFILTER2 filter = {};
  filter.dwVersion = 1;
  filter.dwMerit = MERIT_DO_NOT_USE;
  filter.cPins = plan.pinCount;
  filter.rgPins = plan.pins;
  return mapper->RegisterFilter(*plan.standIn, plan.instanceName, nullptr,
                                &CLSID_AudioRendererCategory, plan.instanceName, &filter);
}

HRESULT WriteAll(HKEY root, const StandInPlan& plan) {
  const GuidText standIn(*plan.standIn);
  for (LONG i = 0; i < plan.platformClassCount; ++i) {
    RETURN_IF_FAILED(WriteTreatAs(root, *plan.platformClasses[i], standIn.text));
  }
  return WriteEntry(root, plan);
}

HRESULT RestoreClass(HKEY root, HKEY state, const CLSID& classId, const wchar_t* standIn) {
  RegistryKey saved;
  const LONG opened = RegOpenKeyExW(state, GuidText(classId).text, 0, KEY_READ, saved.Receive());
  if (IsMissing(opened)) return S_OK;  // restored already
  RETURN_IF_FAILED(RegistryResult(opened));
  bool present = false;
  bool classExisted = false;
  bool treatAsExisted = false;
  RETURN_IF_FAILED(GetFlag(saved.Get(), kClassKeyExisted, &present, &classExisted));
  RETURN_IF_FAILED(GetFlag(saved.Get(), kTreatAsKeyExisted, &present, &treatAsExisted));
  StoredValue previous;
  RETURN_IF_FAILED(ReadValue(saved.Get(), kTreatAsValue, &previous));

  const KeyPath treatAsPath = TreatAsPath(classId);
  RegistryKey treatAs;
  const LONG current = OpenScopeKey(root, treatAsPath.text, KEY_READ, &treatAs);
  if (current != ERROR_SUCCESS && !IsMissing(current)) return RegistryResult(current);
  StoredValue now;
  if (current == ERROR_SUCCESS) RETURN_IF_FAILED(ReadValue(treatAs.Get(), nullptr, &now));
  treatAs.Close();
  // Not ours: never written (a rolled back on), or another program's since,
  // theirs now; left alone either way, and opened for reading only.
  if (NamesStandIn(now, standIn)) {
    RETURN_IF_FAILED(RegistryResult(OpenScopeKey(root, treatAsPath.text, KEY_SET_VALUE, &treatAs)));
    if (previous.present) {
      RETURN_IF_FAILED(WriteValue(treatAs.Get(), nullptr, previous));
    } else if (treatAsExisted) {
      RETURN_IF_FAILED(RegistryResult(RegDeleteValueW(treatAs.Get(), nullptr)));
    } else {
      treatAs.Close();
      RETURN_IF_FAILED(RegistryResult(RegDeleteKeyW(root, treatAsPath.text)));
      if (!classExisted) RemoveIfEmpty(root, ClassPath(classId).text);
    }
  }
  saved.Close();
  return RegistryResult(RegDeleteKeyW(state, GuidText(classId).text));
}

HRESULT RemoveEntry(HKEY root, const StandInPlan& plan) {
  MapperComScope com;
  Microsoft::WRL::ComPtr<IFilterMapper2> mapper;  // released before COM is
  RETURN_IF_FAILED(
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)));
  const UserClassesOverride classes(root);
  RETURN_IF_FAILED(classes.Result());
  const HRESULT removed =
      mapper->UnregisterFilter(&CLSID_AudioRendererCategory, plan.instanceName, *plan.standIn);
  if (removed == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      removed == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return S_OK;
  }
  return removed;
}

HRESULT RestoreEntry(HKEY root, HKEY state, const StandInPlan& plan) {
  bool present = false;
  bool existed = false;
  RETURN_IF_FAILED(GetFlag(state, kEntryExisted, &present, &existed));
  if (!present) return S_OK;  // restored already
  const KeyPath entryPath = EntryPath(plan.instanceName);
  if (!existed) {
    RETURN_IF_FAILED(RemoveEntry(root, plan));
  } else {
    RegistryKey copy;
    RETURN_IF_FAILED(RegistryResult(RegOpenKeyExW(state, kEntryCopy, 0, KEY_READ, copy.Receive())));
    const LONG removed = RegDeleteTreeW(root, entryPath.text);
    if (removed != ERROR_SUCCESS && !IsMissing(removed)) return RegistryResult(removed);
    RegistryKey entry;
    RETURN_IF_FAILED(RegistryResult(RegCreateKeyExW(
        root, entryPath.text, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, entry.Receive(), nullptr)));
    RETURN_IF_FAILED(RegistryResult(RegCopyTreeW(copy.Get(), nullptr, entry.Get())));
  }
  return RegistryResult(RegDeleteValueW(state, kEntryExisted));
}

}  // namespace

HRESULT IsStandInOn(const StandInPlan& plan, StandInScope scope) {
  const ScopeKeys keys = KeysOf(plan, scope);
  RegistryKey state;
  const LONG opened = OpenScopeKey(keys.root, keys.stateKey, KEY_READ, &state);
  if (IsMissing(opened)) return S_FALSE;
  return RegistryResult(opened);
}

HRESULT TurnStandInOn(const StandInPlan& plan, StandInScope scope) {
  const ScopeKeys keys = KeysOf(plan, scope);
  // A TreatAs naming a class that is not there would fail every creation.
  KeyPath server;
  swprintf(server.text, kPathChars, L"%ls\\InprocServer32", ClassPath(*plan.standIn).text);
  bool registered = false;
  RETURN_IF_FAILED(KeyExists(HKEY_LOCAL_MACHINE, server.text, &registered));
  if (!registered && keys.root != HKEY_LOCAL_MACHINE) {
    RETURN_IF_FAILED(KeyExists(keys.root, server.text, &registered));
  }
  if (!registered) return REGDB_E_CLASSNOTREG;
  RegistryKey state;
  DWORD disposition = 0;
  RETURN_IF_FAILED(
      RegistryResult(RegCreateKeyExW(keys.root, keys.stateKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, state.Receive(), &disposition)));
  // On already: the state is what the first call found.
  if (disposition == REG_CREATED_NEW_KEY) {
    const HRESULT saved = SaveState(keys.root, state.Get(), plan);
    if (FAILED(saved)) {
      state.Close();
      RemoveState(keys.root, keys.stateKey);  // nothing else was written
      return saved;
    }
  }
  state.Close();
  const HRESULT written = WriteAll(keys.root, plan);
  if (FAILED(written)) TurnStandInOff(plan, scope);
  return written;
}

HRESULT TurnStandInOff(const StandInPlan& plan, StandInScope scope) {
  const ScopeKeys keys = KeysOf(plan, scope);
  RegistryKey state;
  const LONG opened = OpenScopeKey(keys.root, keys.stateKey, KEY_ALL_ACCESS, &state);
  if (IsMissing(opened)) return S_FALSE;
  RETURN_IF_FAILED(RegistryResult(opened));
  const GuidText standIn(*plan.standIn);
  for (LONG i = 0; i < plan.platformClassCount; ++i) {
    RETURN_IF_FAILED(RestoreClass(keys.root, state.Get(), *plan.platformClasses[i], standIn.text));
  }
  RETURN_IF_FAILED(RestoreEntry(keys.root, state.Get(), plan));
  RETURN_IF_FAILED(RemoveCreatedKeys(keys.root, state.Get()));
  state.Close();
  return RemoveState(keys.root, keys.stateKey);
}

}  // namespace tacemo
