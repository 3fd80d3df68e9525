#include "registration/filter_registration.h"

#include <memory>
#include <new>
#include <wrl/client.h>

#include "object/result.h"

namespace tacemo {
namespace {

// The HRESULT of ERROR_FILE_NOT_FOUND: the mapper's answer for a filter that is
// not registered, which unregistering takes as success.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT CreateInprocMapper(REFCLSID classId, REFIID iid, void** out) {
  return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

HRESULT NotRegisteredIsSuccess(HRESULT result) { return result == kNotRegistered ? S_OK : result; }

// REGFILTERPINS may leave its GUID pointers null (clsConnectsToFilter is
// obsolete); IFilterMapper takes the GUIDs by value.
const GUID& GuidOrNull(const GUID* guid) { return guid ? *guid : GUID_NULL; }

}  // namespace

HRESULT GetModulePath(HMODULE module, std::unique_ptr<wchar_t[]>* path, DWORD bufferChars) {
  path->reset();
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[bufferChars]);
  if (!buffer) return E_OUTOFMEMORY;
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameW(module, buffer.get(), bufferChars);
  if (length == 0) return LastErrorResult();
  // A cut path comes back filling the buffer (older systems set no error).
  if (length >= bufferChars || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  *path = std::move(buffer);
  return S_OK;
}

HRESULT RegisterWithMapper2(const FilterSetupInfo* setup, IFilterMapper2* mapper, BOOL doRegister) {
  if (!setup) return S_FALSE;
  // Also when registering, so a new registration replaces an earlier one.
  HRESULT result = mapper->UnregisterFilter(nullptr, nullptr, *setup->classId);
  if (doRegister) {
    REGFILTER2 filter = {};
    filter.dwVersion = 1;
    filter.dwMerit = setup->merit;
    filter.cPins = setup->pinCount;
    filter.rgPins = setup->pins;
    result =
        mapper->RegisterFilter(*setup->classId, setup->name, nullptr, nullptr, nullptr, &filter);
  }
  return NotRegisteredIsSuccess(result);
}

HRESULT RegisterWithMapper(const FilterSetupInfo* setup, IFilterMapper* mapper, BOOL doRegister) {
  if (!setup) return S_FALSE;
  const CLSID& classId = *setup->classId;
  HRESULT result = mapper->UnregisterFilter(classId);
  if (doRegister) {
    result = mapper->RegisterFilter(classId, setup->name, setup->merit);
    for (UINT p = 0; SUCCEEDED(result) && p < setup->pinCount; ++p) {
      const REGFILTERPINS& pin = setup->pins[p];
      result =
          mapper->RegisterPin(classId, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                              pin.bMany, GuidOrNull(pin.clsConnectsToFilter), pin.strConnectsToPin);
      for (UINT t = 0; SUCCEEDED(result) && t < pin.nMediaTypes; ++t) {
        result = mapper->RegisterPinType(classId, pin.strName,
                                         GuidOrNull(pin.lpMediaType[t].clsMajorType),
                                         GuidOrNull(pin.lpMediaType[t].clsMinorType));
      }
    }
  }
  return NotRegisteredIsSuccess(result);
}

HRESULT OpenFilterMapper(MapperFactory createMapper,
                         Microsoft::WRL::ComPtr<IFilterMapper2>* mapper2,
                         Microsoft::WRL::ComPtr<IFilterMapper>* mapper) {
  if (!createMapper) createMapper = CreateInprocMapper;
  mapper2->Reset();
  mapper->Reset();
  HRESULT result = createMapper(CLSID_FilterMapper2, IID_IFilterMapper2,
                                reinterpret_cast<void**>(mapper2->GetAddressOf()));
  if (SUCCEEDED(result)) return result;
  // A failing factory may have written to its out pointer: not ours.
  *mapper2->GetAddressOf() = nullptr;
  result = createMapper(CLSID_FilterMapper, IID_IFilterMapper,
                        reinterpret_cast<void**>(mapper->GetAddressOf()));
  if (FAILED(result)) *mapper->GetAddressOf() = nullptr;
  return result;
}

HRESULT RegisterFilterSetup(const FilterSetupInfo* setup, BOOL doRegister,
                            MapperFactory createMapper) {
  if (!setup) return S_FALSE;
  if (!createMapper) createMapper = CreateInprocMapper;
  HRESULT result;
  {
    MapperComScope com;
    Microsoft::WRL::ComPtr<IFilterMapper> mapper;  // released before COM is
    result = createMapper(CLSID_FilterMapper, IID_IFilterMapper,
                          reinterpret_cast<void**>(mapper.GetAddressOf()));
    if (FAILED(result)) *mapper.GetAddressOf() = nullptr;  // not ours on failure
    if (SUCCEEDED(result) && mapper) result = RegisterWithMapper(setup, mapper.Get(), doRegister);
  }
  // Register reports success whatever the mapper said.
  if (doRegister) return S_OK;
  return NotRegisteredIsSuccess(result);
}

}  // namespace tacemo
