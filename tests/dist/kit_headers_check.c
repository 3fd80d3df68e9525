/* The kit's tacemo.h as a C program includes it: with -I, so that its
 * warnings are not hidden as a system header's would be. Compiled only. */
#include <windows.h>

#include <strmif.h>

#include "tacemo/tacemo.h"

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
