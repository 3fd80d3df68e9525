// The module the filter comes from: the registered class through COM, or a
// Tacemo.ax loaded by its path (--module).
#include <windows.h>

#include <memory>
#include <new>

#include "graph_builder.h"
#include "support/long_path.h"
#include "tacemo/tacemo.h"
#include "tacemo/tacemo_module.h"

namespace tacemo::play {

// --module loads through the kit's tacemo::Module, not the tools' RendererModule:
// the player is what the kit's helper is for, a program loading a given
// Tacemo.ax by its full path with no registration, and it must unload it again
// once the graph is gone (Close). RendererModule keeps its module until the
// process ends, and it lives in tools/common beside the rig of test doubles,
// which nothing shipped links.
PlayStatus GraphBuilder::LoadModule(const std::wstring& modulePath) {
  const std::wstring where = L"the module " + modulePath;
  if (GetFileAttributesW(modulePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, where + L" does not exist");
  }
  // Module takes full paths only: a bare name would be searched for.
  std::wstring fullPath;
  if (!support::LongFullPath(modulePath.c_str(), &fullPath)) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, where + L" has no usable full path");
  }
  const HRESULT hr = graph->module.Load(fullPath.c_str());
  if (SUCCEEDED(hr)) return PlayStatus::Success();
  // Load gives the loader's error as a Win32 code, GetProcAddress's for a
  // DLL without DllGetClassObject, and the module's own answer otherwise.
  if (hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable,
                            where + L" is not a COM server (no DllGetClassObject)");
  }
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    return PlayStatus::Fail(
        ExitCode::kModuleUnusable,
        where + L" does not load (" + DescribeResult(hr) + L"); is it a DLL of this architecture?");
  }
  return PlayStatus::Fail(
      ExitCode::kModuleUnusable,
      where + L" does not provide Velostra Tacemo (" + DescribeResult(hr) + L")");
}

HRESULT GraphBuilder::CreateRendererInstance(IBaseFilter** filter) {
  if (graph->module.Loaded()) return graph->module.CreateFilter(filter);
  return CoCreateInstance(CLSID_VelostraTacemo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(filter));
}

std::wstring RegisteredModulePath() {
  wchar_t classId[40];
  StringFromGUID2(CLSID_VelostraTacemo, classId, 40);
  const std::wstring key = std::wstring(L"CLSID\\") + classId + L"\\InprocServer32";
  std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[support::kLongPathChars]);
  if (!path) return std::wstring();
  DWORD bytes = (support::kLongPathChars - 1) * sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path.get(),
                   &bytes) != ERROR_SUCCESS) {
    return std::wstring();
  }
  return path.get();
}

}  // namespace tacemo::play
