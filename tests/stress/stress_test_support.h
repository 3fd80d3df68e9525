#pragma once

#include <windows.h>

#include <strmif.h>

#include <gtest/gtest.h>
#include <vector>
#include <wrl/client.h>

#include "doubles/test_com.h"
#include "object/critical_lock.h"
#include "platform/sync_event.h"
#include "renderer/clocked_renderer.h"

namespace tacemo::testing {

using Microsoft::WRL::ComPtr;

constexpr REFERENCE_TIME kStressMs = 10000;

// The module's filter as a client gets it: from the shipped class table's
// factory, as its IBaseFilter with one reference.
HRESULT CreateFactoryRenderer(IBaseFilter** out);

// The renderer behind a filter this module made, for tests that look inside.
ClockedRenderer* RendererOf(IBaseFilter* filter);

// References on `object` besides the caller's: AddRef and Release once. Exact
// for the platform's clocks as for the doubles.
ULONG OtherReferences(IUnknown* object);

// A new CLSID_SystemClock of the platform's.
HRESULT CreateSystemClock(IReferenceClock** out);

// The platform allows only a few one-shot multimedia timers per process: this
// arms long ones until it refuses, so that the renderer's next timer cannot be
// one, and kills them when it goes. One per test at a time.
class OccupiedTimers {
 public:
  OccupiedTimers();
  ~OccupiedTimers();
  OccupiedTimers(const OccupiedTimers&) = delete;
  OccupiedTimers& operator=(const OccupiedTimers&) = delete;
  size_t Count() const { return ids.size(); }

 private:
  std::vector<UINT> ids;
};

// An output pin that answers strangely, for the receiving side's checks:
// QueryDirection fails, or names any direction it is given; QueryInterface may
// say S_OK for IMediaSeeking and hand out null; QueryPinInfo names the filter
// it is given (any, the renderer itself included). Everything else gives
// E_NOTIMPL. Starts with one reference. Any thread.
class StrangePin final : public IPin {
 public:
  StrangePin() = default;

  void FailQueryDirection(HRESULT result) { directionResult = result; }
  void ReportDirection(PIN_DIRECTION reported) { direction = reported; }
  void HandOutNullSeeking(bool enabled) { nullSeeking = enabled; }
  void ClaimFilter(IBaseFilter* filter) { claimed = filter; }  // not owned

  LONG RefCount() const { return refCount.Value(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* out) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  ~StrangePin() = default;

  DoubleRefCount refCount;
  HRESULT directionResult = S_OK;
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  bool nullSeeking = false;
  IBaseFilter* claimed = nullptr;
};

// A filter graph whose event sink holds every EC_COMPLETE inside Notify until
// the test opens the gate, as a graph busy on its own lock does: shows what a
// renderer lets happen while one of its events is being delivered. Starts with
// one reference. Any thread.
class GatedGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  GatedGraph() = default;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** filters) override;
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Reconnect(IPin* pin) override;
  STDMETHODIMP Disconnect(IPin* pin) override;
  STDMETHODIMP SetDefaultSyncSource() override;
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // True once an EC_COMPLETE is waiting at the gate (within timeoutMs).
  bool WaitUntilHeld(DWORD timeoutMs);
  void Open();
  // Notify calls begun and not yet returned.
  LONG InNotify() const { return inNotify; }
  LONG RefCount() const { return refCount.Value(); }

 private:
  ~GatedGraph() = default;

  DoubleRefCount refCount;
  SyncEvent held{TRUE};
  SyncEvent gate{TRUE};
  volatile LONG inNotify = 0;
};

}  // namespace tacemo::testing
