/* Velostra Tacemo without registration: loads Tacemo.ax from a full path and
 * creates the filter through the module's own class factory, as COM itself
 * does for a registered server. No administrator rights, no registry.
 *
 * Header-only, C and C++. Include after <windows.h> and <strmif.h>. In C++:
 *
 *   tacemo::Module module;
 *   HRESULT hr = module.Load(L"C:\\Tools\\Tacemo\\x64\\Tacemo.ax");
 *   IBaseFilter* filter = nullptr;
 *   if (SUCCEEDED(hr)) hr = module.CreateFilter(&filter);
 *   ... add the filter to a graph, run it, release the graph and the filter ...
 *   module.Unload();  // frees Tacemo.ax once nothing made from it is alive
 *
 * In C, the same three steps on a TACEMO_MODULE:
 *
 *   TACEMO_MODULE module = TACEMO_MODULE_INIT;
 *   HRESULT hr = TacemoModuleLoad(&module, L"C:\\Tools\\Tacemo\\x64\\Tacemo.ax");
 *   if (SUCCEEDED(hr)) hr = TacemoModuleCreateFilter(&module, &filter);
 *   ...
 *   TacemoModuleUnload(&module);
 *
 * The module's architecture must be the program's: x64\Tacemo.ax for 64-bit
 * programs, x86\Tacemo.ax for 32-bit ones. */
#pragma once

#include <windows.h>

#include <strmif.h>

#include "tacemo.h"

/* One loaded Tacemo.ax and its class factory (one reference, which counts as
 * an object of the module). Load and Unload on one thread; CreateFilter from
 * any thread once loaded (the class factory is free-threaded), but not while
 * Unload runs. */
typedef struct TACEMO_MODULE {
  HMODULE library;
  IClassFactory* factory;
} TACEMO_MODULE;
#define TACEMO_MODULE_INIT \
  { NULL, NULL }

static inline HRESULT TacemoModuleLastError(void) {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

/* A drive or UNC path: a bare name would be searched for along the DLL
 * search path. */
static inline BOOL TacemoModuleIsFullPath(const wchar_t* path) {
  const BOOL drive =
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const BOOL unc = path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

static inline HRESULT TacemoModuleGetFactory(TACEMO_MODULE* module) {
  typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
  /* Through a function pointer of no type: -Wcast-function-type. */
  const GetClassObject getClassObject =
      (GetClassObject)(void (*)(void))GetProcAddress(module->library, "DllGetClassObject");
  if (!getClassObject) return TacemoModuleLastError();
#ifdef __cplusplus
  return getClassObject(CLSID_VelostraTacemo, IID_IClassFactory, (void**)&module->factory);
#else
  return getClassObject(&CLSID_VelostraTacemo, &IID_IClassFactory, (void**)&module->factory);
#endif
}

/* Releases the class factory, then frees the module if its DllCanUnloadNow
 * says nothing made from it is alive; S_FALSE when it stays loaded. */
static inline HRESULT TacemoModuleFree(TACEMO_MODULE* module) {
  typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)(void);
  CanUnloadNow canUnloadNow;
  if (module->factory) {
#ifdef __cplusplus
    module->factory->Release();
#else
    module->factory->lpVtbl->Release(module->factory);
#endif
    module->factory = NULL;
  }
  if (!module->library) return S_OK;
  canUnloadNow = (CanUnloadNow)(void (*)(void))GetProcAddress(module->library, "DllCanUnloadNow");
  if (canUnloadNow && canUnloadNow() != S_OK) return S_FALSE;
  FreeLibrary(module->library);
  module->library = NULL;
  return S_OK;
}

/* S_OK: freed (or never loaded), and TacemoModuleLoad may be called again.
 * S_FALSE: objects made from it are still alive, so it stays loaded and
 * usable; call it again once they are released. */
static inline HRESULT TacemoModuleUnload(TACEMO_MODULE* module) {
  const HRESULT hr = TacemoModuleFree(module);
  /* A module kept loaded gets its factory back. */
  if (hr == S_FALSE && FAILED(TacemoModuleGetFactory(module))) module->factory = NULL;
  return hr;
}

/* Loads the module at `path`, a full path. Its own imports come from its
 * folder and System32 only. CLASS_E_CLASSNOTAVAILABLE: a COM server without
 * the filter. On a failure the module is freed again, unless its
 * DllCanUnloadNow says it is in use. */
static inline HRESULT TacemoModuleLoad(TACEMO_MODULE* module, const wchar_t* path) {
  HRESULT hr;
  if (!module || !path) return E_POINTER;
  if (module->library) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  if (!TacemoModuleIsFullPath(path)) return E_INVALIDARG;
  module->library =
      LoadLibraryExW(path, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  /* Windows 7 without KB2533623 knows neither flag; a full path is then
   * searched nowhere, and its imports are looked for beside it first. */
  if (!module->library && GetLastError() == ERROR_INVALID_PARAMETER) {
    module->library = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (!module->library) return TacemoModuleLastError();
  hr = TacemoModuleGetFactory(module);
  if (FAILED(hr)) TacemoModuleUnload(module);
  return hr;
}

/* A new filter, its IBaseFilter with one reference for the caller. */
static inline HRESULT TacemoModuleCreateFilter(const TACEMO_MODULE* module, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = NULL;
  if (!module || !module->factory) return E_UNEXPECTED;
#ifdef __cplusplus
  return module->factory->CreateInstance(NULL, IID_IBaseFilter, (void**)filter);
#else
  return module->factory->lpVtbl->CreateInstance(module->factory, NULL, &IID_IBaseFilter,
                                                 (void**)filter);
#endif
}

/* Marshaling with nothing registered: registers the module's proxy/stub for
 * ITacemoRendererStats and ITacemoRendererObserve in the calling thread's
 * apartment, as a registered Tacemo.ax's keys do for the whole machine. COM
 * keeps such a registration per apartment, so call it in each apartment
 * that marshals or unmarshals them (an STA and the MTA both, for a pointer
 * handed from one to the other), after CoInitializeEx, and revoke it with
 * TacemoModuleRevokeProxies(*cookie) in the same apartment before leaving
 * it. The registration holds the module: TacemoModuleUnload keeps it loaded
 * until every one is revoked. A manifest that declares the proxy/stub (see
 * the kit's play_with_stats.exe.manifest) needs none of this. */
static inline HRESULT TacemoModuleRegisterProxies(const TACEMO_MODULE* module, DWORD* cookie) {
  typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
  GetClassObject getClassObject;
  IUnknown* factory = NULL;
  HRESULT hr;
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!module || !module->library) return E_UNEXPECTED;
  getClassObject =
      (GetClassObject)(void (*)(void))GetProcAddress(module->library, "DllGetClassObject");
  if (!getClassObject) return TacemoModuleLastError();
#ifdef __cplusplus
  hr = getClassObject(CLSID_TacemoProxyStub, IID_IPSFactoryBuffer, (void**)&factory);
  if (FAILED(hr)) return hr;
  hr = CoRegisterClassObject(CLSID_TacemoProxyStub, factory, CLSCTX_INPROC_SERVER,
                             REGCLS_MULTIPLEUSE, cookie);
  factory->Release();
  if (SUCCEEDED(hr)) hr = CoRegisterPSClsid(IID_ITacemoRendererStats, CLSID_TacemoProxyStub);
  if (SUCCEEDED(hr)) hr = CoRegisterPSClsid(IID_ITacemoRendererObserve, CLSID_TacemoProxyStub);
#else
  hr = getClassObject(&CLSID_TacemoProxyStub, &IID_IPSFactoryBuffer, (void**)&factory);
  if (FAILED(hr)) return hr;
  hr = CoRegisterClassObject(&CLSID_TacemoProxyStub, factory, CLSCTX_INPROC_SERVER,
                             REGCLS_MULTIPLEUSE, cookie);
  factory->lpVtbl->Release(factory);
  if (SUCCEEDED(hr)) hr = CoRegisterPSClsid(&IID_ITacemoRendererStats, &CLSID_TacemoProxyStub);
  if (SUCCEEDED(hr)) hr = CoRegisterPSClsid(&IID_ITacemoRendererObserve, &CLSID_TacemoProxyStub);
#endif
  if (FAILED(hr) && *cookie) {
    CoRevokeClassObject(*cookie);
    *cookie = 0;
  }
  return hr;
}

static inline HRESULT TacemoModuleRevokeProxies(DWORD cookie) {
  return cookie ? CoRevokeClassObject(cookie) : S_FALSE;
}

#ifdef __cplusplus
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
  ~Module() { TacemoModuleFree(&module); }

  // As TacemoModuleLoad: `path` must be a full path; on a failure the module
  // is freed again unless its DllCanUnloadNow says it is in use, and then it
  // stays loaded (Loaded()) like any module in use.
  HRESULT Load(const wchar_t* path) { return TacemoModuleLoad(&module, path); }

  // A new filter, its IBaseFilter with one reference for the caller.
  HRESULT CreateFilter(IBaseFilter** filter) const {
    return TacemoModuleCreateFilter(&module, filter);
  }

  // S_OK: the module is freed (or was never loaded), and Load may be called
  // again. S_FALSE: objects made from it are still alive, so it stays
  // loaded and this object stays as it was: CreateFilter still works, and
  // Unload may be called again once they are released.
  HRESULT Unload() { return TacemoModuleUnload(&module); }

  bool Loaded() const { return module.library != nullptr; }

  // As TacemoModuleRegisterProxies: in each apartment that marshals the
  // kit's interfaces, and RevokeProxies(cookie) in that apartment before it
  // ends and before Unload.
  HRESULT RegisterProxies(DWORD* cookie) const {
    return TacemoModuleRegisterProxies(&module, cookie);
  }
  static HRESULT RevokeProxies(DWORD cookie) { return TacemoModuleRevokeProxies(cookie); }

 private:
  TACEMO_MODULE module = TACEMO_MODULE_INIT;
};

}  // namespace tacemo
#endif
