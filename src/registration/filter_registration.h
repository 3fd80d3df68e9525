#pragma once

#include <windows.h>

#include <strmif.h>
#include <uuids.h>

#include <memory>
#include <wrl/client.h>

#include "registration/filter_setup.h"

namespace tacemo {

// Creates a filter mapper; CoCreateInstance by default, a double in tests.
using MapperFactory = HRESULT (*)(REFCLSID classId, REFIID iid, void** out);

// COM for the mapper calls: uninitialised only when this scope initialised it,
// so a caller already in a multithreaded apartment keeps its own. Mappers
// opened in it are released before it ends.
class MapperComScope {
 public:
  MapperComScope() : initialised(SUCCEEDED(CoInitialize(nullptr))) {}
  ~MapperComScope() {
    CoFreeUnusedLibraries();
    if (initialised) CoUninitialize();
  }
  MapperComScope(const MapperComScope&) = delete;
  MapperComScope& operator=(const MapperComScope&) = delete;

 private:
  const bool initialised;
};

// The platform's filter mapper for a walk over several filters: IFilterMapper2,
// else IFilterMapper, through createMapper (null: CoCreateInstance). On
// failure both stay null and the last factory's result comes back.
HRESULT OpenFilterMapper(MapperFactory createMapper,
                         Microsoft::WRL::ComPtr<IFilterMapper2>* mapper2,
                         Microsoft::WRL::ComPtr<IFilterMapper>* mapper);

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
