#pragma once

#include <windows.h>

#include <strmif.h>

#include <string>
#include <wrl/client.h>

namespace tacemo::tools {

// CLSID of the module's filter, "Velostra Tacemo".
extern const CLSID& kRendererClassId;  // CLSID_VelostraTacemo

// The Tacemo.ax module loaded into this process, as a COM client without
// registration sees it: LoadLibraryW, then DllGetClassObject for the filter's
// class factory. The module stays loaded until the process ends, since
// objects created from it may outlive this holder.
//
// Load on one thread; CreateRenderer and CreateFilter from any thread
// afterwards (the class factories are free-threaded).
class RendererModule {
 public:
  RendererModule() = default;
  RendererModule(const RendererModule&) = delete;
  RendererModule& operator=(const RendererModule&) = delete;

  // Loads `path`, or Tacemo.ax beside the running program when null, and
  // takes the filter's class factory. A module without the filter's class
  // answers CLASS_E_CLASSNOTAVAILABLE.
  HRESULT Load(const wchar_t* path = nullptr);
  // Load of fileName in the running program's folder.
  HRESULT LoadBesideProgram(const wchar_t* fileName);

  // A new renderer, its IBaseFilter with one reference.
  HRESULT CreateRenderer(IBaseFilter** out) const;
  // A new filter of another of the module's classes (the stand-in), from
  // that class's own factory; CLASS_E_CLASSNOTAVAILABLE for a class the
  // module does not have.
  HRESULT CreateFilter(REFCLSID classId, IBaseFilter** out) const;

  // The module's DllCanUnloadNow: S_OK once every object it made is gone.
  // The class factory held here counts as one: ReleaseFactory first.
  HRESULT CanUnloadNow() const;
  void ReleaseFactory() { factory.Reset(); }

  const wchar_t* Path() const { return path.c_str(); }

 private:
  // Loads the module at path and takes its class factory.
  HRESULT LoadPath();

  HMODULE module = nullptr;                                                     // never freed
  HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;  // the module's
  Microsoft::WRL::ComPtr<IClassFactory> factory;
  std::wstring path;  // up to support::kLongPathChars - 1 characters
};

}  // namespace tacemo::tools
