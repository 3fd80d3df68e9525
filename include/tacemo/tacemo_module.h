// Velostra Tacemo without registration: loads Tacemo.ax from a full path and
// creates the filter through the module's own class factory, as COM itself
// does for a registered server. No administrator rights, no registry.
//
// Header-only, C++. Include after <windows.h> and <strmif.h>:
//
//   tacemo::Module module;
//   HRESULT hr = module.Load(L"C:\\Tools\\Tacemo\\x64\\Tacemo.ax");
//   IBaseFilter* filter = nullptr;
//   if (SUCCEEDED(hr)) hr = module.CreateFilter(&filter);
//   ... add the filter to a graph, run it, release the graph and the filter ...
//   module.Unload();  // frees Tacemo.ax once nothing made from it is alive
//
// The module's architecture must be the program's: x64\Tacemo.ax for 64-bit
// programs, x86\Tacemo.ax for 32-bit ones.
#pragma once

#include <windows.h>

#include <strmif.h>

#include "tacemo.h"

namespace tacemo {

// One loaded Tacemo.ax. Load and Unload on one thread; CreateFilter from any
// thread once loaded (the class factory is free-threaded), but not while
// Unload runs, which replaces the factory.
//
// Objects made by the module keep running its code, so the module is freed
// only when its DllCanUnloadNow says none is left. The destructor tries once;
// a module still in use then stays loaded until the process ends, which is
// safe, where freeing it would crash the objects' next call.
class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() { Free(); }

  // Loads the module at `path`, which must be a full path (a drive or UNC
  // path): a bare name would be searched for along the DLL search path.
  // The module's own imports come from its folder and System32 only.
  // CLASS_E_CLASSNOTAVAILABLE: the file is a COM server without the filter.
  // On a failure the module is freed again, unless its DllCanUnloadNow says
  // it is in use; then it stays loaded (Loaded()) like any module in use.
  HRESULT Load(const wchar_t* path) {
    if (!path) return E_POINTER;
    if (library) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    if (!IsFullPath(path)) return E_INVALIDARG;
    library = LoadLibraryExW(path, nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows 7 without KB2533623 knows neither flag; a full path is then
    // searched nowhere, and its imports are looked for beside it first.
    if (!library && GetLastError() == ERROR_INVALID_PARAMETER) {
      library = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!library) return LastError();
    const HRESULT hr = GetFactory();
    if (FAILED(hr)) Unload();
    return hr;
  }

  // A new filter, its IBaseFilter with one reference for the caller.
  HRESULT CreateFilter(IBaseFilter** filter) const {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  }

  // S_OK: the module is freed (or was never loaded), and Load may be called
  // again. S_FALSE: objects made from it are still alive, so it stays
  // loaded and this object stays as it was: CreateFilter still works, and
  // Unload may be called again once they are released.
  HRESULT Unload() {
    const HRESULT hr = Free();
    // The class factory held counts as an object of the module, so it went
    // before the module was asked; a module kept loaded gets it back.
    if (hr == S_FALSE && FAILED(GetFactory())) factory = nullptr;
    return hr;
  }

  bool Loaded() const { return library != nullptr; }

 private:
  static HRESULT LastError() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }

  static bool IsFullPath(const wchar_t* path) {
    const bool drive =
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
  }

  // Releases the class factory, then frees the module if its DllCanUnloadNow
  // says nothing made from it is alive; S_FALSE when it stays loaded.
  HRESULT Free() {
    if (factory) {
      factory->Release();
      factory = nullptr;
    }
    if (!library) return S_OK;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "DllCanUnloadNow")));
    if (canUnloadNow && canUnloadNow() != S_OK) return S_FALSE;
    FreeLibrary(library);
    library = nullptr;
    return S_OK;
  }

  HRESULT GetFactory() {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "DllGetClassObject")));
    if (!getClassObject) return LastError();
    return getClassObject(CLSID_VelostraTacemo, IID_IClassFactory,
                          reinterpret_cast<void**>(&factory));
  }

  HMODULE library = nullptr;
  IClassFactory* factory = nullptr;  // owned: one reference, keeps the module's count up
};

}  // namespace tacemo
