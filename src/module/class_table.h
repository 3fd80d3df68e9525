#pragma once

#include <windows.h>

#include <strmif.h>

#include "object/ref_counted_unknown.h"
#include "registration/filter_setup.h"

namespace tacemo {

// Builds one object with refCount 0, returned as its inner unknown; may store a
// failure in *result.
using CreateFunction = InnerUnknown* (*)(IUnknown* outer, HRESULT* result);
using InitFunction = void (*)(BOOL loading, const CLSID* classId);

// One creatable class of the module; constant, fixed at build time.
struct ClassEntry {
  const wchar_t* name;
  const CLSID* classId;
  CreateFunction create;
  InitFunction init;             // may be null
  const FilterSetupInfo* setup;  // null: server keys only
  // Listed among the platform's audio outputs under its own name; the
  // stand-in is listed only once turned on, and under the platform's name.
  bool audioOutput = false;
};

struct ClassTable {
  const ClassEntry* rows;
  LONG rowCount;
};

// The module's own table (module_classes.cpp), searched in row order.
extern const ClassTable ModuleClassTable;

// The module's instance, recorded at process attach.
extern HINSTANCE ModuleInstance;

// Outstanding IClassFactory::LockServer(TRUE) calls less the FALSE ones; no
// lower bound. Interlocked only.
extern volatile LONG ServerLockCount;

}  // namespace tacemo
