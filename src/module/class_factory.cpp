#include "module/class_factory.h"

#include <new>

namespace tacemo {

HINSTANCE ModuleInstance = nullptr;
volatile LONG ServerLockCount = 0;

ModuleClassFactory::ModuleClassFactory(const ClassEntry* classEntry)
    : SingleInterfaceObject(0), entry(classEntry) {}

STDMETHODIMP ModuleClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // An aggregated object can only be created through its inner unknown.
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
  HRESULT result = S_OK;
  InnerUnknown* object = entry->create(outer, &result);
  // A null object with result still S_OK is reported as E_OUTOFMEMORY.
  if (!object) return FAILED(result) ? result : E_OUTOFMEMORY;
  // The object still has a count of 0 here, so it is deleted directly rather than released.
  if (FAILED(result)) {
    delete object;
    return result;
  }
  // The query's reference is the only one left; a failed query deletes it.
  object->InnerAddRef();
  const HRESULT query = object->InnerQueryInterface(iid, out);
  object->InnerRelease();
  return query;
}

STDMETHODIMP ModuleClassFactory::LockServer(BOOL lock) {
  if (lock) {
    InterlockedIncrement(&ServerLockCount);
  } else {
    InterlockedDecrement(&ServerLockCount);
  }
  return S_OK;
}

HRESULT GetClassObjectFromTable(const ClassTable& table, REFCLSID classId, REFIID iid, void** out) {
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
  if (!out) return E_POINTER;
  for (LONG i = 0; i < table.rowCount; ++i) {
    const ClassEntry& row = table.rows[i];
    if (!IsEqualCLSID(*row.classId, classId)) continue;
    // The factory starts at count 0, so the AddRef below makes the caller's single reference; a
    // failed allocation leaves *out null.
    auto* factory = new (std::nothrow) ModuleClassFactory(&row);
    *out = static_cast<IClassFactory*>(factory);
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// A lock count of 0 or below does not hold the module.
HRESULT CanUnloadModule() { return ServerLockCount > 0 || LiveObjectCount != 0 ? S_FALSE : S_OK; }

void RunClassInitRoutines(const ClassTable& table, BOOL loading) {
  for (LONG i = 0; i < table.rowCount; ++i) {
    const ClassEntry& row = table.rows[i];
    if (row.init) row.init(loading, row.classId);
  }
}

}  // namespace tacemo
