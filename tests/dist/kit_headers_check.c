/* The kit's tacemo.h as a C program includes it: with -I, so that its
 * warnings are not hidden as a system header's would be. Compiled only. */
#define COBJMACROS
#include <windows.h>

#include <strmif.h>

#include "tacemo/tacemo.h"
#include "tacemo/tacemo_module.h"

/* Every declaration is used, so that none is compiled away unchecked. */
HRESULT TacemoKitCheckC(IUnknown* filter, TACEMO_RENDERER_STATS* stats) {
  ITacemoRendererStats* face = NULL;
  HRESULT hr = filter->lpVtbl->QueryInterface(filter, &IID_ITacemoRendererStats, (void**)&face);
  if (FAILED(hr)) return hr;
  stats->size = sizeof(*stats);
  hr = face->lpVtbl->GetStats(face, stats);
  face->lpVtbl->Release(face);
  return IsEqualGUID(&CLSID_VelostraTacemo, &IID_ITacemoSampleObserver) ||
                 IsEqualGUID(&IID_ITacemoRendererObserve, &GUID_NULL)
             ? E_UNEXPECTED
             : hr;
}

/* The module helper and the COBJMACROS calls, as a C program uses them. */
HRESULT TacemoKitCheckModuleC(const wchar_t* path, TACEMO_RENDERER_STATS* stats) {
  TACEMO_MODULE module = TACEMO_MODULE_INIT;
  IBaseFilter* filter = NULL;
  ITacemoRendererStats* face = NULL;
  HRESULT hr = TacemoModuleLoad(&module, path);
  if (SUCCEEDED(hr)) hr = TacemoModuleCreateFilter(&module, &filter);
  if (SUCCEEDED(hr)) {
    hr = IBaseFilter_QueryInterface(filter, &IID_ITacemoRendererStats, (void**)&face);
    IBaseFilter_Release(filter);
  }
  if (SUCCEEDED(hr)) {
    stats->size = sizeof(*stats);
    hr = ITacemoRendererStats_GetStats(face, stats);
    ITacemoRendererStats_Release(face);
  }
  TacemoModuleUnload(&module);
  return hr;
}
