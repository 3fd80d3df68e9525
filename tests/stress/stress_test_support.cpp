#include "stress_test_support.h"

#include <evcode.h>
#include <mmsystem.h>
#include <uuids.h>

#include "filter/filter_core.h"
#include "module/class_factory.h"
#include "module/class_table.h"
#include "object/com_uuids.h"
#include "renderer/silent_audio_renderer.h"

namespace tacemo::testing {

HRESULT CreateFactoryRenderer(IBaseFilter** out) {
  ComPtr<IClassFactory> factory;
  const HRESULT got = GetClassObjectFromTable(ModuleClassTable, CLSID_SilentAudioRenderer,
                                              IID_IClassFactory, &factory);
  if (FAILED(got)) return got;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

ClockedRenderer* RendererOf(IBaseFilter* filter) {
  return static_cast<ClockedRenderer*>(static_cast<FilterCore*>(filter));
}

ULONG OtherReferences(IUnknown* object) {
  object->AddRef();
  return object->Release() - 1;
}

HRESULT CreateSystemClock(IReferenceClock** out) {
  return CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                          reinterpret_cast<void**>(out));
}

namespace {
void CALLBACK IgnoreTimer(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}
}  // namespace

OccupiedTimers::OccupiedTimers() {
  // Far more than the platform's limit, in case it is higher somewhere; a minute, since
  // longer delays are refused outright.
  for (int i = 0; i < 256; ++i) {
    const UINT id = timeSetEvent(60000, 10, IgnoreTimer, 0, TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
    if (id == 0) break;
    ids.push_back(id);
  }
}

OccupiedTimers::~OccupiedTimers() {
  for (UINT id : ids) timeKillEvent(id);
}

// StrangePin -----------------------------------------------------------------

STDMETHODIMP StrangePin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  // Says yes and hands out nothing.
  if (nullSeeking && (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition))) {
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) StrangePin::AddRef() { return refCount.Increment(); }

STDMETHODIMP_(ULONG) StrangePin::Release() {
  const ULONG count = refCount.Decrement();
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP StrangePin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }
STDMETHODIMP StrangePin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }
STDMETHODIMP StrangePin::Disconnect() { return E_NOTIMPL; }
STDMETHODIMP StrangePin::ConnectedTo(IPin** pin) {
  if (pin) *pin = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP StrangePin::ConnectionMediaType(AM_MEDIA_TYPE*) { return E_NOTIMPL; }

STDMETHODIMP StrangePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = claimed;
  if (claimed) claimed->AddRef();
  info->dir = direction;
  lstrcpyW(info->achName, L"Strange");
  return S_OK;
}

STDMETHODIMP StrangePin::QueryDirection(PIN_DIRECTION* out) {
  if (!out) return E_POINTER;
  if (FAILED(directionResult)) return directionResult;
  *out = direction;
  return directionResult;
}

STDMETHODIMP StrangePin::QueryId(LPWSTR* id) {
  if (id) *id = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP StrangePin::QueryAccept(const AM_MEDIA_TYPE*) { return E_NOTIMPL; }
STDMETHODIMP StrangePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types) *types = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP StrangePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP StrangePin::EndOfStream() { return E_NOTIMPL; }
STDMETHODIMP StrangePin::BeginFlush() { return E_NOTIMPL; }
STDMETHODIMP StrangePin::EndFlush() { return E_NOTIMPL; }
STDMETHODIMP StrangePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return E_NOTIMPL; }

// GatedGraph -----------------------------------------------------------------

STDMETHODIMP GatedGraph::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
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

STDMETHODIMP_(ULONG) GatedGraph::AddRef() { return refCount.Increment(); }

STDMETHODIMP_(ULONG) GatedGraph::Release() {
  const ULONG count = refCount.Decrement();
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP GatedGraph::AddFilter(IBaseFilter*, LPCWSTR) { return E_NOTIMPL; }
STDMETHODIMP GatedGraph::RemoveFilter(IBaseFilter*) { return E_NOTIMPL; }
STDMETHODIMP GatedGraph::EnumFilters(IEnumFilters**) { return E_NOTIMPL; }
STDMETHODIMP GatedGraph::FindFilterByName(LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
STDMETHODIMP GatedGraph::ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }
STDMETHODIMP GatedGraph::Reconnect(IPin*) { return E_NOTIMPL; }
STDMETHODIMP GatedGraph::Disconnect(IPin*) { return E_NOTIMPL; }
STDMETHODIMP GatedGraph::SetDefaultSyncSource() { return E_NOTIMPL; }

STDMETHODIMP GatedGraph::Notify(LONG code, LONG_PTR, LONG_PTR) {
  InterlockedIncrement(&inNotify);
  if (code == EC_COMPLETE) {
    held.Set();
    WaitForSingleObject(gate.Handle(), 30000);
  }
  InterlockedDecrement(&inNotify);
  return S_OK;
}

bool GatedGraph::WaitUntilHeld(DWORD timeoutMs) {
  return WaitForSingleObject(held.Handle(), timeoutMs) == WAIT_OBJECT_0;
}

void GatedGraph::Open() { gate.Set(); }

}  // namespace tacemo::testing
