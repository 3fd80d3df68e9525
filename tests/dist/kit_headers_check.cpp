// The kit's headers as a C++ COM project includes them: with -I, so that
// their warnings are not hidden as a system header's would be. Compiled only.
#include <windows.h>

#include <strmif.h>

#include "tacemo/tacemo.h"
#include "tacemo/tacemo_module.h"

HRESULT TacemoKitCheckCxx(const wchar_t* path, IBaseFilter** filter) {
  tacemo::Module module;
  HRESULT hr = module.Load(path);
  if (SUCCEEDED(hr)) hr = module.CreateFilter(filter);
  ITacemoRendererObserve* observe = nullptr;
  if (SUCCEEDED(hr))
    hr = (*filter)->QueryInterface(__uuidof(ITacemoRendererObserve),
                                   reinterpret_cast<void**>(&observe));
  if (observe) observe->Release();
  return SUCCEEDED(hr) ? module.Unload() : hr;
}
