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

// A client's observer, as the kit's users write one: final, so that it needs
// no virtual destructor under -Wnon-virtual-dtor.
class CountingObserver final : public ITacemoSampleObserver {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITacemoSampleObserver)
               ? static_cast<ITacemoSampleObserver*>(this)
               : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO*) override {
    ++samples;
    return S_OK;
  }
  STDMETHODIMP OnMediaTypeChanged(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP OnEndOfStream() override { return S_OK; }
  STDMETHODIMP OnFlush() override { return S_OK; }
  STDMETHODIMP OnUnscheduledSample(const TACEMO_SAMPLE_INFO*) override { return S_OK; }
  int samples = 0;
};

// And one that others derive from, with a virtual destructor of its own.
class ObserverBase : public ITacemoSampleObserver {
 public:
  virtual ~ObserverBase() = default;
};

HRESULT TacemoKitCheckObserver(ITacemoRendererObserve* observe) {
  CountingObserver observer;
  const HRESULT hr = observe->SetObserver(&observer);
  return SUCCEEDED(hr) ? observe->SetObserver(nullptr) : hr;
}
