#include "module/module_registration.h"

#include <memory>
#include <wrl/client.h>

#include "object/result.h"
#include "registration/server_keys.h"

namespace tacemo {

HRESULT RegisterModule(const ClassTable& table, BOOL doRegister, const wchar_t* modulePath,
                       MapperFactory createMapper) {
  std::unique_ptr<wchar_t[]> ownPath;
  if (!modulePath) {
    RETURN_IF_FAILED(GetModulePath(ModuleInstance, &ownPath));
    modulePath = ownPath.get();
  }
  if (doRegister) RETURN_IF_FAILED(ApplyServerKeys(table, modulePath, TRUE));

  HRESULT result;
  {
    MapperComScope com;
    // Released before the scope uninitialises COM.
    Microsoft::WRL::ComPtr<IFilterMapper2> mapper2;
    Microsoft::WRL::ComPtr<IFilterMapper> mapper;
    result = OpenFilterMapper(createMapper, &mapper2, &mapper);
    for (LONG i = 0; (mapper2 || mapper) && i < table.rowCount; ++i) {
      const FilterSetupInfo* setup = table.rows[i].setup;
      if (!setup) continue;
      result = mapper2 ? RegisterWithMapper2(setup, mapper2.Get(), doRegister)
                       : RegisterWithMapper(setup, mapper.Get(), doRegister);
      if (FAILED(result)) break;
    }
  }
  if (FAILED(result) || doRegister) return result;
  // The keys go only once the mapper entries are gone.
  return ApplyServerKeys(table, modulePath, FALSE);
}

HRESULT ApplyServerKeys(const ClassTable& table, const wchar_t* modulePath, BOOL doRegister) {
  HRESULT result = S_OK;
  for (LONG i = 0; i < table.rowCount; ++i) {
    const ClassEntry& row = table.rows[i];
    result = doRegister ? RegisterServerKeys(*row.classId, row.name, modulePath, L"Both",
                                             L"InprocServer32")
                        : UnregisterServerKeys(*row.classId);
    if (FAILED(result)) break;
  }
  return result;
}

}  // namespace tacemo
