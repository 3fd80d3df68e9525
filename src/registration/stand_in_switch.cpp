#include "registration/stand_in_switch.h"

#include <uuids.h>

#include <cwchar>
#include <wrl/client.h>

#include "object/result.h"
#include "registration/filter_registration.h"
#include "registration/registry_key.h"

namespace tacemo {

const wchar_t kStandInStateKey[] = L"Software\\Velostra\\Tacemo\\StandIn";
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

LONG OpenMachineKey(const wchar_t* path, REGSAM access, RegistryKey* key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, key->Receive());
}

HRESULT KeyExists(const wchar_t* path, bool* exists) {
  RegistryKey key;
  const LONG error = OpenMachineKey(path, KEY_READ, &key);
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
void RemoveIfEmpty(const wchar_t* path) {
  RegistryKey key;
  if (OpenMachineKey(path, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0;
  DWORD values = 0;
  const LONG error = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr,
                                      nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  key.Close();
  if (error == ERROR_SUCCESS && subkeys == 0 && values == 0) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
  }
}

// The state key and the vendor keys above it that it alone filled.
HRESULT RemoveState(const wchar_t* stateKey) {
  const LONG error = RegDeleteTreeW(HKEY_LOCAL_MACHINE, stateKey);
  if (error != ERROR_SUCCESS && !IsMissing(error)) return RegistryResult(error);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, stateKey);
  KeyPath parent;
  swprintf(parent.text, kPathChars, L"%ls", stateKey);
  // Up to, not including, the first level ("Software").
  for (wchar_t* cut = wcsrchr(parent.text, L'\\'); cut; cut = wcsrchr(parent.text, L'\\')) {
    *cut = L'\0';
    if (!wcschr(parent.text, L'\\')) break;
    RemoveIfEmpty(parent.text);
  }
  return S_OK;
}

HRESULT SaveClass(HKEY state, const CLSID& classId) {
  RegistryKey saved;
  RETURN_IF_FAILED(RegistryResult(RegCreateKeyExW(state, GuidText(classId).text, 0, nullptr, 0,
                                                  KEY_WRITE, nullptr, saved.Receive(), nullptr)));
  bool classExists = false;
  RETURN_IF_FAILED(KeyExists(ClassPath(classId).text, &classExists));
  RegistryKey treatAs;
  const LONG opened = OpenMachineKey(TreatAsPath(classId).text, KEY_READ, &treatAs);
  if (opened != ERROR_SUCCESS && !IsMissing(opened)) return RegistryResult(opened);
  RETURN_IF_FAILED(SetFlag(saved.Get(), kClassKeyExisted, classExists));
  RETURN_IF_FAILED(SetFlag(saved.Get(), kTreatAsKeyExisted, opened == ERROR_SUCCESS));
  if (opened != ERROR_SUCCESS) return S_OK;
  StoredValue previous;
  RETURN_IF_FAILED(ReadValue(treatAs.Get(), nullptr, &previous));
  if (!previous.present) return S_OK;
  return WriteValue(saved.Get(), kTreatAsValue, previous);
}

HRESULT SaveEntry(HKEY state, const wchar_t* instanceName) {
  RegistryKey entry;
  const LONG opened = OpenMachineKey(EntryPath(instanceName).text, KEY_READ, &entry);
  if (opened != ERROR_SUCCESS && !IsMissing(opened)) return RegistryResult(opened);
  RETURN_IF_FAILED(SetFlag(state, kEntryExisted, opened == ERROR_SUCCESS));
  if (opened != ERROR_SUCCESS) return S_OK;
  RegistryKey copy;
  RETURN_IF_FAILED(RegistryResult(RegCreateKeyExW(state, kEntryCopy, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, copy.Receive(), nullptr)));
  return RegistryResult(RegCopyTreeW(entry.Get(), nullptr, copy.Get()));
}

HRESULT SaveState(HKEY state, const StandInPlan& plan) {
  for (LONG i = 0; i < plan.platformClassCount; ++i) {
    RETURN_IF_FAILED(SaveClass(state, *plan.platformClasses[i]));
  }
  return SaveEntry(state, plan.instanceName);
}

HRESULT WriteTreatAs(const CLSID& classId, const wchar_t* standIn) {
  RegistryKey treatAs;
  RETURN_IF_FAILED(
      RegistryResult(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TreatAsPath(classId).text, 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, treatAs.Receive(), nullptr)));
  const DWORD bytes = static_cast<DWORD>((wcslen(standIn) + 1) * sizeof(wchar_t));
  return RegistryResult(RegSetValueExW(treatAs.Get(), nullptr, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(standIn), bytes));
}

HRESULT WriteEntry(const StandInPlan& plan) {
  MapperComScope com;
  Microsoft::WRL::ComPtr<IFilterMapper2> mapper;  // released before COM is
  RETURN_IF_FAILED(
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)));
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

HRESULT WriteAll(const StandInPlan& plan) {
  const GuidText standIn(*plan.standIn);
  for (LONG i = 0; i < plan.platformClassCount; ++i) {
    RETURN_IF_FAILED(WriteTreatAs(*plan.platformClasses[i], standIn.text));
  }
  return WriteEntry(plan);
}

HRESULT RestoreClass(HKEY state, const CLSID& classId, const wchar_t* standIn) {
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
  const LONG current = OpenMachineKey(treatAsPath.text, KEY_READ, &treatAs);
  if (current != ERROR_SUCCESS && !IsMissing(current)) return RegistryResult(current);
  StoredValue now;
  if (current == ERROR_SUCCESS) RETURN_IF_FAILED(ReadValue(treatAs.Get(), nullptr, &now));
  treatAs.Close();
  // Not ours: never written (a rolled back on), or another program's since,
  // theirs now; left alone either way, and opened for reading only.
  if (NamesStandIn(now, standIn)) {
    RETURN_IF_FAILED(RegistryResult(OpenMachineKey(treatAsPath.text, KEY_SET_VALUE, &treatAs)));
    if (previous.present) {
      RETURN_IF_FAILED(WriteValue(treatAs.Get(), nullptr, previous));
    } else if (treatAsExisted) {
      RETURN_IF_FAILED(RegistryResult(RegDeleteValueW(treatAs.Get(), nullptr)));
    } else {
      treatAs.Close();
      RETURN_IF_FAILED(RegistryResult(RegDeleteKeyW(HKEY_LOCAL_MACHINE, treatAsPath.text)));
      if (!classExisted) RemoveIfEmpty(ClassPath(classId).text);
    }
  }
  saved.Close();
  return RegistryResult(RegDeleteKeyW(state, GuidText(classId).text));
}

HRESULT RemoveEntry(const StandInPlan& plan) {
  MapperComScope com;
  Microsoft::WRL::ComPtr<IFilterMapper2> mapper;  // released before COM is
  RETURN_IF_FAILED(
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)));
  const HRESULT removed =
      mapper->UnregisterFilter(&CLSID_AudioRendererCategory, plan.instanceName, *plan.standIn);
  if (removed == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      removed == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return S_OK;
  }
  return removed;
}

HRESULT RestoreEntry(HKEY state, const StandInPlan& plan) {
  bool present = false;
  bool existed = false;
  RETURN_IF_FAILED(GetFlag(state, kEntryExisted, &present, &existed));
  if (!present) return S_OK;  // restored already
  const KeyPath entryPath = EntryPath(plan.instanceName);
  if (!existed) {
    RETURN_IF_FAILED(RemoveEntry(plan));
  } else {
    RegistryKey copy;
    RETURN_IF_FAILED(RegistryResult(RegOpenKeyExW(state, kEntryCopy, 0, KEY_READ, copy.Receive())));
    const LONG removed = RegDeleteTreeW(HKEY_LOCAL_MACHINE, entryPath.text);
    if (removed != ERROR_SUCCESS && !IsMissing(removed)) return RegistryResult(removed);
    RegistryKey entry;
    RETURN_IF_FAILED(
        RegistryResult(RegCreateKeyExW(HKEY_LOCAL_MACHINE, entryPath.text, 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, entry.Receive(), nullptr)));
    RETURN_IF_FAILED(RegistryResult(RegCopyTreeW(copy.Get(), nullptr, entry.Get())));
  }
  return RegistryResult(RegDeleteValueW(state, kEntryExisted));
}

}  // namespace

HRESULT IsStandInOn(const StandInPlan& plan) {
  RegistryKey state;
  const LONG opened = OpenMachineKey(plan.stateKey, KEY_READ, &state);
  if (IsMissing(opened)) return S_FALSE;
  return RegistryResult(opened);
}

HRESULT TurnStandInOn(const StandInPlan& plan) {
  // A TreatAs naming a class that is not there would fail every creation.
  KeyPath server;
  swprintf(server.text, kPathChars, L"%ls\\InprocServer32", ClassPath(*plan.standIn).text);
  bool registered = false;
  RETURN_IF_FAILED(KeyExists(server.text, &registered));
  if (!registered) return REGDB_E_CLASSNOTREG;
  RegistryKey state;
  DWORD disposition = 0;
  RETURN_IF_FAILED(
      RegistryResult(RegCreateKeyExW(HKEY_LOCAL_MACHINE, plan.stateKey, 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, state.Receive(), &disposition)));
  // On already: the state is what the first call found.
  if (disposition == REG_CREATED_NEW_KEY) {
    const HRESULT saved = SaveState(state.Get(), plan);
    if (FAILED(saved)) {
      state.Close();
      RemoveState(plan.stateKey);  // nothing else was written
      return saved;
    }
  }
  state.Close();
  const HRESULT written = WriteAll(plan);
  if (FAILED(written)) TurnStandInOff(plan);
  return written;
}

HRESULT TurnStandInOff(const StandInPlan& plan) {
  RegistryKey state;
  const LONG opened = OpenMachineKey(plan.stateKey, KEY_ALL_ACCESS, &state);
  if (IsMissing(opened)) return S_FALSE;
  RETURN_IF_FAILED(RegistryResult(opened));
  const GuidText standIn(*plan.standIn);
  for (LONG i = 0; i < plan.platformClassCount; ++i) {
    RETURN_IF_FAILED(RestoreClass(state.Get(), *plan.platformClasses[i], standIn.text));
  }
  RETURN_IF_FAILED(RestoreEntry(state.Get(), plan));
  state.Close();
  return RemoveState(plan.stateKey);
}

}  // namespace tacemo
