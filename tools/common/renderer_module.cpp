#include "renderer_module.h"

#include "object/result.h"
#include "tacemo/tacemo.h"

namespace tacemo::tools {

const CLSID& kRendererClassId = CLSID_VelostraTacemo;

HRESULT RendererModule::Load(const wchar_t* modulePath) {
  if (!modulePath) return LoadBesideProgram(L"Tacemo.ax");
  if (lstrlenW(modulePath) >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  lstrcpyW(path, modulePath);
  return LoadPath();
}

HRESULT RendererModule::LoadBesideProgram(const wchar_t* fileName) {
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return LastErrorResult();
  wchar_t* slash = path + length;
  while (slash > path && slash[-1] != L'\\' && slash[-1] != L'/') --slash;
  if (static_cast<size_t>(slash - path) + lstrlenW(fileName) >= MAX_PATH) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  lstrcpyW(slash, fileName);
  return LoadPath();
}

HRESULT RendererModule::LoadPath() {
  module = LoadLibraryW(path);
  if (!module) return LastErrorResult();
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto getClassObject = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (!getClassObject) return LastErrorResult();
  return getClassObject(kRendererClassId, IID_IClassFactory,
                        reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
}

HRESULT RendererModule::CreateRenderer(IBaseFilter** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

HRESULT RendererModule::CanUnloadNow() const {
  if (!module) return E_UNEXPECTED;
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  const auto canUnload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  return canUnload ? canUnload() : E_NOTIMPL;
}

}  // namespace tacemo::tools
