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
  getClassObject = reinterpret_cast<decltype(getClassObject)>(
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

HRESULT RendererModule::CreateFilter(REFCLSID classId, IBaseFilter** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!getClassObject) return E_UNEXPECTED;
  Microsoft::WRL::ComPtr<IClassFactory> classFactory;
  RETURN_IF_FAILED(getClassObject(classId, IID_IClassFactory,
                                  reinterpret_cast<void**>(classFactory.GetAddressOf())));
  return classFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

HRESULT RendererModule::CanUnloadNow() const {
  if (!module) return E_UNEXPECTED;
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  const auto canUnload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  return canUnload ? canUnload() : E_NOTIMPL;
}

}  // namespace tacemo::tools
