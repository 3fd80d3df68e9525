#pragma once

#include <windows.h>

#include <oaidl.h>

#include <atomic>

#include "doubles/test_com.h"

namespace tacemo::testing {

// An object of a single-threaded apartment, reached from other threads
// through a proxy, as an application's GUI objects are from a .NET or VB
// observer: IDispatch, whose proxy the platform provides. Its one working
// call, GetTypeInfoCount, notes the thread it ran on; the apartment's thread
// must pump for it to run at all.
class ApartmentObject : public DoubleUnknown<IDispatch> {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    calledOn.store(GetCurrentThreadId());
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return E_NOTIMPL;
  }

  // The thread GetTypeInfoCount last ran on; 0 before.
  std::atomic<DWORD> calledOn{0};

 protected:
  ~ApartmentObject() override = default;
};

}  // namespace tacemo::testing
