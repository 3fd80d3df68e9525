#pragma once

#include <windows.h>

#include <strmif.h>

#include "doubles/test_com.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {

// A sample observer that takes every call and does nothing with it; the
// tests' observers derive from it and override the calls they watch.
class QuietObserver : public DoubleUnknown<ITacemoSampleObserver> {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITacemoSampleObserver)) {
      *out = static_cast<ITacemoSampleObserver*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO*) override { return S_OK; }
  STDMETHODIMP OnMediaTypeChanged(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP OnEndOfStream() override { return S_OK; }
  STDMETHODIMP OnFlush() override { return S_OK; }
  STDMETHODIMP OnUnscheduledSample(const TACEMO_SAMPLE_INFO*) override { return S_OK; }

 protected:
  ~QuietObserver() override = default;
};

}  // namespace tacemo::testing
