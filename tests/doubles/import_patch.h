#pragma once

#include <windows.h>

namespace tacemo::testing {

// Any function pointer, as the import table stores it.
using ImportedFunction = void (*)();

// Points `module`'s import of `function` from `library` (both matched without
// regard to case) at `replacement`, and gives the address it held before in
// `original`. Only calls the module makes through its import table are
// redirected, so the module under test is watched without touching the
// platform library or any other caller. HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)
// when the module does not import the function by name.
//
// Call before the module's code can run on other threads, or with the
// function's callers quiet: the slot is rewritten in place.
HRESULT PatchImport(HMODULE module, const char* library, const char* function,
                    ImportedFunction replacement, ImportedFunction* original);

// Casts a typed function to the import table's untyped slot and back
// (-Wcast-function-type wants the detour through void (*)()).
template <class Function>
ImportedFunction AsImported(Function function) {
  return reinterpret_cast<ImportedFunction>(function);
}
template <class Function>
Function FromImported(ImportedFunction function) {
  return reinterpret_cast<Function>(function);
}

}  // namespace tacemo::testing
