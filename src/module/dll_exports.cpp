// The module's exports. DllMain runs under the loader lock and does nothing
// beyond recording the instance and the rows' init calls.
#include <windows.h>

#include <uuids.h>

#include <memory>

#include "marshal/proxy_stub.h"
#include "module/class_factory.h"
#include "module/class_table.h"
#include "module/module_registration.h"
#include "object/result.h"
#include "registration/audio_output_category.h"
#include "registration/marshaling_registration.h"
#include "registration/stand_in_switch.h"
#include "renderer/stand_in_audio_renderer.h"

namespace {

// Beyond the class keys and the default category: each filter's entry among
// the audio outputs, the proxy/stub and the type library. Written after the
// module's own entries and removed before them.
HRESULT RegisterKitEntries(BOOL doRegister) {
  std::unique_ptr<wchar_t[]> path;
  RETURN_IF_FAILED(tacemo::GetModulePath(tacemo::ModuleInstance, &path));
  if (!doRegister) {
    RETURN_IF_FAILED(tacemo::RegisterTypeLibrary(
        path.get(), tacemo::LIBID_TacemoKit, tacemo::kTypeLibMajor, tacemo::kTypeLibMinor, FALSE));
    RETURN_IF_FAILED(
        tacemo::RegisterProxyStub(tacemo::CLSID_TacemoProxyStub, tacemo::kMarshaledInterfaces,
                                  tacemo::kMarshaledInterfaceCount, path.get(), FALSE));
  }
  const tacemo::ClassTable& table = tacemo::ModuleClassTable;
  for (LONG i = 0; i < table.rowCount; ++i) {
    const tacemo::FilterSetupInfo* setup = table.rows[i].setup;
    if (!setup || !table.rows[i].audioOutput) continue;
    RETURN_IF_FAILED(tacemo::RegisterAudioOutput(*setup->classId, setup->name, setup->pinCount,
                                                 setup->pins, doRegister));
  }
  if (!doRegister) return S_OK;
  // The type library first: interface keys that RegisterTypeLib writes (for
  // oleautomation interfaces; none of ours is) must not replace the
  // proxy/stub's.
  RETURN_IF_FAILED(tacemo::RegisterTypeLibrary(path.get(), tacemo::LIBID_TacemoKit,
                                               tacemo::kTypeLibMajor, tacemo::kTypeLibMinor, TRUE));
  return tacemo::RegisterProxyStub(tacemo::CLSID_TacemoProxyStub, tacemo::kMarshaledInterfaces,
                                   tacemo::kMarshaledInterfaceCount, path.get(), TRUE);
}

const CLSID* const kPlatformRenderers[] = {&CLSID_DSoundRender, &CLSID_AudioRender};

const tacemo::StandInPlan kStandInPlan = {kPlatformRenderers,
                                          2,
                                          &tacemo::CLSID_StandInAudioRenderer,
                                          tacemo::kStandInInstanceName,
                                          tacemo::StandInAudioRendererSetup.pinCount,
                                          tacemo::StandInAudioRendererSetup.pins,
                                          tacemo::kStandInStateKey,
                                          tacemo::kStandInUserStateKey};

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

// The next word of text, which moves past it; false at the end.
bool NextWord(PCWSTR* text, PCWSTR* word, size_t* length) {
  while (IsSpace(**text)) ++*text;
  if (**text == L'\0') return false;
  *word = *text;
  while (**text != L'\0' && !IsSpace(**text)) ++*text;
  *length = static_cast<size_t>(*text - *word);
  return true;
}

bool WordIs(PCWSTR word, size_t length, PCWSTR wanted) {
  return length == wcslen(wanted) && _wcsnicmp(word, wanted, length) == 0;
}

// "standin" per machine, "standin user" for the calling user; any other word
// refuses the whole line.
HRESULT ParseInstallLine(PCWSTR commandLine, tacemo::StandInScope* scope) {
  if (!commandLine) return E_INVALIDARG;
  PCWSTR word = nullptr;
  size_t length = 0;
  if (!NextWord(&commandLine, &word, &length) || !WordIs(word, length, L"standin")) {
    return E_INVALIDARG;
  }
  *scope = tacemo::StandInScope::kMachine;
  if (!NextWord(&commandLine, &word, &length)) return S_OK;
  if (!WordIs(word, length, L"user")) return E_INVALIDARG;
  *scope = tacemo::StandInScope::kUser;
  return NextWord(&commandLine, &word, &length) ? E_INVALIDARG : S_OK;
}

}  // namespace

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
  // The proxy/stub's factory is an IPSFactoryBuffer, which the table's check
  // of the interface would refuse.
  if (IsEqualCLSID(classId, tacemo::CLSID_TacemoProxyStub)) {
    return tacemo::GetProxyStubClassObject(classId, iid, out);
  }
  return tacemo::GetClassObjectFromTable(tacemo::ModuleClassTable, classId, iid, out);
}

// A module loaded only to marshal holds no filter, but its proxies and stubs
// still run its code.
STDAPI DllCanUnloadNow() {
  if (tacemo::CanUnloadModule() != S_OK) return S_FALSE;
  return tacemo::CanUnloadProxyStubs();
}

STDAPI DllRegisterServer() {
  RETURN_IF_FAILED(tacemo::RegisterModule(tacemo::ModuleClassTable, TRUE));
  return RegisterKitEntries(TRUE);
}

// Off first, so no TreatAs is left naming a class that is gone, the calling
// user's own included; a stand-in that cannot be turned off keeps the module
// registered.
STDAPI DllUnregisterServer() {
  RETURN_IF_FAILED(tacemo::TurnStandInOff(kStandInPlan, tacemo::StandInScope::kMachine));
  RETURN_IF_FAILED(tacemo::TurnStandInOff(kStandInPlan, tacemo::StandInScope::kUser));
  RETURN_IF_FAILED(RegisterKitEntries(FALSE));
  return tacemo::RegisterModule(tacemo::ModuleClassTable, FALSE);
}

// regsvr32 /n /i:standin turns the stand-in on in this module's registry
// view, /u /n /i:standin off; /i:"standin user" the same for the calling user
// alone. Any other command line is refused: the module installs nothing else.
STDAPI DllInstall(BOOL install, PCWSTR commandLine) {
  tacemo::StandInScope scope = tacemo::StandInScope::kMachine;
  RETURN_IF_FAILED(ParseInstallLine(commandLine, &scope));
  if (!install) return tacemo::TurnStandInOff(kStandInPlan, scope);
  return tacemo::TurnStandInOn(kStandInPlan, scope);
}
