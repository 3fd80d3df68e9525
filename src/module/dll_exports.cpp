// The module's exports. DllMain runs under the loader lock and does nothing
// beyond recording the instance and the rows' init calls.
#include <windows.h>

#include "module/class_factory.h"
#include "module/class_table.h"
#include "module/module_registration.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      tacemo::ModuleInstance = instance;
      tacemo::RunClassInitRoutines(tacemo::ModuleClassTable, TRUE);
      break;
    case DLL_PROCESS_DETACH:
      tacemo::RunClassInitRoutines(tacemo::ModuleClassTable, FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
  return tacemo::GetClassObjectFromTable(tacemo::ModuleClassTable, classId, iid, out);
}

STDAPI DllCanUnloadNow() { return tacemo::CanUnloadModule(); }

STDAPI DllRegisterServer() { return tacemo::RegisterModule(tacemo::ModuleClassTable, TRUE); }

STDAPI DllUnregisterServer() { return tacemo::RegisterModule(tacemo::ModuleClassTable, FALSE); }
