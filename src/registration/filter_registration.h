#pragma once

#include <windows.h>

#include <strmif.h>
#include <uuids.h>

#include <memory>

#include "module/class_table.h"

namespace tacemo {

// Creates a filter mapper; CoCreateInstance by default, a double in tests.
using MapperFactory = HRESULT (*)(REFCLSID classId, REFIID iid, void** out);

// DllRegisterServer (TRUE) and DllUnregisterServer (FALSE) over a table: server
// keys then the filter mapper, or the mapper then the keys. modulePath null
// means the module's own file.
HRESULT RegisterModule(const ClassTable& table, BOOL doRegister,
                       const wchar_t* modulePath = nullptr, MapperFactory createMapper = nullptr);

HRESULT RegisterWithMapper2(const FilterSetupInfo* setup, IFilterMapper2* mapper, BOOL doRegister);
HRESULT RegisterWithMapper(const FilterSetupInfo* setup, IFilterMapper* mapper, BOOL doRegister);

// IAMovieSetup::Register and Unregister of every filter: IFilterMapper only,
// no server keys.
HRESULT RegisterFilterSetup(const FilterSetupInfo* setup, BOOL doRegister,
                            MapperFactory createMapper = nullptr);

// Long paths reach 32767 characters.
constexpr DWORD kLongPathChars = 32768;

// The module file's full path, up to bufferChars - 1 characters; empty on
// failure, ERROR_INSUFFICIENT_BUFFER rather than a truncated path.
HRESULT GetModulePath(HMODULE module, std::unique_ptr<wchar_t[]>* path,
                      DWORD bufferChars = kLongPathChars);

}  // namespace tacemo
