/*
 * Answers a filter's calls on its graph with the least that works: connecting and disconnecting
 * are passed to the pins, and the other graph calls return E_NOTIMPL. Lifetime is by reference
 * count, and Notify is left to the derived class.
 */
#include "graph_stand_in.h"

namespace tacemo::tools {

STDMETHODIMP GraphStandIn::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is reached through both bases, so it is always given as the IFilterGraph one: COM
  // identity needs one pointer per object.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph)) {
    *out = static_cast<IFilterGraph*>(this);
  } else if (IsEqualIID(iid, IID_IMediaEventSink)) {
    *out = static_cast<IMediaEventSink*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) GraphStandIn::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) GraphStandIn::Release() {
  // Only the decremented value is used from here on, as the object may already be gone.
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP GraphStandIn::AddFilter(IBaseFilter*, LPCWSTR) { return E_NOTIMPL; }
STDMETHODIMP GraphStandIn::RemoveFilter(IBaseFilter*) { return E_NOTIMPL; }

STDMETHODIMP GraphStandIn::EnumFilters(IEnumFilters** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP GraphStandIn::FindFilterByName(LPCWSTR, IBaseFilter** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP GraphStandIn::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (!output || !input) return E_POINTER;
  return output->Connect(input, type);
}

STDMETHODIMP GraphStandIn::Reconnect(IPin*) { return E_NOTIMPL; }

STDMETHODIMP GraphStandIn::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

STDMETHODIMP GraphStandIn::SetDefaultSyncSource() { return E_NOTIMPL; }

}  // namespace tacemo::tools
