#pragma once

#include <windows.h>

#include <oaidl.h>

#include <wrl/client.h>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"

namespace tacemo {

// The automation library once LoadDispatchLibrary has loaded it; pinned from
// then on, so it stays loaded until the process ends.
extern HMODULE DispatchLibraryHandle;

// Loads OleAut32.dll from the system directory on first need, pins it and
// returns it, or null (and keeps nothing, so the next call tries again).
// Takes DispatchTypeInfo's load lock, so loaders take turns.
HMODULE LoadDispatchLibrary();

// The automation type information of one interface, read on first demand from
// the platform's registered QuartzTypeLib or, when that is not registered, from
// control.tlb in the system directory, and kept for the owner's life. Owned
// and embedded by DispatchFace. Any thread.
class DispatchTypeInfo {
 public:
  DispatchTypeInfo() = default;
  ~DispatchTypeInfo() = default;
  DispatchTypeInfo(const DispatchTypeInfo&) = delete;
  DispatchTypeInfo& operator=(const DispatchTypeInfo&) = delete;

  HRESULT GetTypeInfoCount(UINT* count);
  // The cached type information with a new reference; the first successful call
  // fills the cache, with its own locale and interface id.
  HRESULT GetTypeInfo(REFIID iid, UINT index, LCID locale, ITypeInfo** out) EXCLUDES(loadLock);
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID locale, DISPID* ids);
  // Only IID_NULL as callerIid; the type information calls face, an object of
  // the interface faceIid, through its vtable.
  HRESULT Invoke(void* face, REFIID faceIid, DISPID member, REFIID callerIid, LCID locale,
                 WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argumentError);

 private:
  friend HMODULE LoadDispatchLibrary();

  HRESULT LoadTypeInfo(REFIID iid, LCID locale) REQUIRES(loadLock);
  static HMODULE LoadLibraryLocked() REQUIRES(loadLock);

  // Serialises every first load in the module, so that two threads never both
  // fill one cache, and so that DispatchLibraryHandle is only touched by one
  // loader at a time. Innermost: nothing else is taken under it.
  static CriticalLock loadLock;
  Microsoft::WRL::ComPtr<ITypeInfo> typeInfo GUARDED_BY(loadLock);
};

// The IDispatch half of one of the platform's dual interfaces (IMediaPosition,
// IBasicAudio), answered from that interface's type information, so that an
// automation client reaches the derived class's property methods by name. The
// derived class supplies IUnknown and the interface's own methods; Interface
// needs __uuidof (see object/com_uuids.h).
template <class Interface>
class DispatchFace : public Interface {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    return dispatchInfo.GetTypeInfoCount(count);
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) override {
    return dispatchInfo.GetTypeInfo(__uuidof(Interface), index, locale, out);
  }
  // The caller's interface id is not examined.
  STDMETHODIMP GetIDsOfNames(REFIID /*iid: not examined*/, LPOLESTR* names, UINT nameCount,
                             LCID locale, DISPID* ids) override {
    return dispatchInfo.GetIDsOfNames(__uuidof(Interface), names, nameCount, locale, ids);
  }
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override {
    return dispatchInfo.Invoke(static_cast<Interface*>(this), __uuidof(Interface), member, iid,
                               locale, flags, params, result, exception, argumentError);
  }

 protected:
  DispatchFace() = default;
  ~DispatchFace() = default;

 private:
  DispatchTypeInfo dispatchInfo;
};

}  // namespace tacemo
