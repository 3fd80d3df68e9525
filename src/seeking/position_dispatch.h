#pragma once

#include <windows.h>

#include <control.h>
#include <oaidl.h>

#include <wrl/client.h>

#include "object/com_uuids.h"
#include "object/critical_lock.h"
#include "object/ref_counted_unknown.h"
#include "object/thread_annotations.h"

namespace tacemo {

// The automation type information of one interface, read on first demand from
// the platform's registered QuartzTypeLib or, when that is not registered, from
// control.tlb in the system directory, and kept for the owner's life. Owned
// and embedded by PositionDispatchBase. Any thread.
class DispatchTypeInfo {
 public:
  DispatchTypeInfo() = default;
  ~DispatchTypeInfo() = default;
  DispatchTypeInfo(const DispatchTypeInfo&) = delete;
  DispatchTypeInfo& operator=(const DispatchTypeInfo&) = delete;

  HRESULT GetTypeInfoCount(UINT* count);
  // The cached type information with a new reference; the first successful call
  // fills the cache, with its own locale and interface id.
  HRESULT GetTypeInfo(REFIID iid, UINT index, LCID locale, ITypeInfo** out);
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID locale, DISPID* ids);

 private:
  HRESULT LoadTypeInfo(REFIID iid, LCID locale) REQUIRES(loadLock);

  // Serialises every first load in the module, so that two threads never both
  // fill one cache, and so that the unlocked DispatchLibraryHandle is only
  // touched by one loader at a time. Innermost: nothing else is taken under it.
  static CriticalLock loadLock;
  Microsoft::WRL::ComPtr<ITypeInfo> typeInfo GUARDED_BY(loadLock);
};

// The automation half and the object machinery of a class that implements
// IMediaPosition: the IDispatch methods answered from the type information of
// IID_IMediaPosition, and an aggregatable RefCountedUnknown. The derived class
// supplies the eleven property methods.
class PositionDispatchBase : public IMediaPosition, public RefCountedUnknown {
 public:
  PositionDispatchBase(const wchar_t* objectName, IUnknown* outer);
  ~PositionDispatchBase() override = default;

  // IID_IMediaPosition gives the face; IID_IDispatch is not answered.
  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  TACEMO_DELEGATING_UNKNOWN

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) override;
  // The caller's interface id is not examined.
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID locale,
                             DISPID* ids) override;
  // Only IID_NULL; the type information calls this face's property methods.
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

 private:
  DispatchTypeInfo dispatchInfo;
};

}  // namespace tacemo
