/*
 * Brings a COM module into the process by file path and makes filters from it without a registry
 * lookup. Both ways of loading settle path and end in LoadPath, which fills module, getClassObject
 * and factory in that order. Each later call answers E_UNEXPECTED while the member it needs is
 * null.
 */
#include "renderer_module.h"

#include "object/result.h"
#include "support/long_path.h"
#include "tacemo/tacemo.h"

namespace tacemo::tools {

const CLSID& kRendererClassId = CLSID_VelostraTacemo;

HRESULT RendererModule::Load(const wchar_t* modulePath) {
  if (!modulePath) return LoadBesideProgram(L"Tacemo.ax");
  if (static_cast<DWORD>(lstrlenW(modulePath)) >= support::kLongPathChars) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  path = modulePath;
  return LoadPath();
}

HRESULT RendererModule::LoadBesideProgram(const wchar_t* fileName) {
  std::wstring program;
  if (!support::LongModuleFileName(nullptr, &program)) return LastErrorResult();
  const size_t slash = program.find_last_of(L"\\/");
  // Keeps the slash: in C:\bench\run.exe the last one is at index 8, so nine characters stay,
  // C:\bench\, and fileName follows. Without a slash, fileName stands alone.
  path = program.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + fileName;
  if (path.size() >= support::kLongPathChars) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return LoadPath();
}

HRESULT RendererModule::LoadPath() {
  module = LoadLibraryW(path.c_str());
  if (!module) return LastErrorResult();
  // From here on a failure leaves module set, so CanUnloadNow can still ask it.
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
  // Held for this call only, so it does not count against CanUnloadNow afterwards. The factory
  // member is not used, so this works after ReleaseFactory, when CreateRenderer answers
  // E_UNEXPECTED.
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
