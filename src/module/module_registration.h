#pragma once

#include <windows.h>

#include "module/class_table.h"
#include "registration/filter_registration.h"

namespace tacemo {

// DllRegisterServer (TRUE) and DllUnregisterServer (FALSE) over a table: server
// keys then the filter mapper, or the mapper then the keys. modulePath null
// means the module's own file.
HRESULT RegisterModule(const ClassTable& table, BOOL doRegister,
                       const wchar_t* modulePath = nullptr, MapperFactory createMapper = nullptr);

// Server keys for every row of the table ("Both", "InprocServer32"), or their
// removal; stops after the first failing row.
HRESULT ApplyServerKeys(const ClassTable& table, const wchar_t* modulePath, BOOL doRegister);

}  // namespace tacemo
