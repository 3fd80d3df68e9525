#pragma once

#include <windows.h>

#include <unknwn.h>

#include "module/class_table.h"
#include "object/ref_counted_unknown.h"
#include "object/single_interface_object.h"

namespace tacemo {

// The IClassFactory for one class-table row. Not aggregated; a live factory
// keeps the module loaded. Any thread.
class ModuleClassFactory final : public SingleInterfaceObject<IClassFactory>, public TrackedObject {
 public:
  // Starts with no reference: the first is the one handed out.
  explicit ModuleClassFactory(const ClassEntry* classEntry);

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  ~ModuleClassFactory() override = default;

  const ClassEntry* const entry;  // not owned
};

// DllGetClassObject over a given table: a new factory for the row of classId.
HRESULT GetClassObjectFromTable(const ClassTable& table, REFCLSID classId, REFIID iid, void** out);

// DllCanUnloadNow: S_OK only with no live object and no server lock.
HRESULT CanUnloadModule();

// Calls each row's init function in table order.
void RunClassInitRoutines(const ClassTable& table, BOOL loading);

}  // namespace tacemo
