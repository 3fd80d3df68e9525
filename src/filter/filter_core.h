#pragma once

#include <windows.h>

#include <strmif.h>

#include <memory>
#include <wrl/client.h>

#include "module/class_table.h"
#include "object/critical_lock.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {

class PinCore;

// Base of every filter: the IBaseFilter (IMediaFilter, IPersist) and
// IAMovieSetup faces, the filter's state, clock, stream start, name, graph and
// event sink. Abstract: the derived filter provides PinCount, PinAt, GetState
// and FindPin, and the lock it shares with its pins.
//
// Threads: the graph manager calls the IBaseFilter methods; the streaming
// thread reaches GetStreamTime and PostGraphEvent through the derived filter.
// Stop, Pause, Run, SetSyncSource, GetSyncSource and JoinFilterGraph run under
// lock; the other methods take none.
class FilterCore : public RefCountedUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  FilterCore(const wchar_t* objectName, IUnknown* outer, CriticalLock* filterLockToUse,
             REFCLSID filterClassId);
  ~FilterCore() override;

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  // The clock's time minus streamStart; VFW_E_NO_CLOCK without a clock.
  virtual HRESULT GetStreamTime(REFERENCE_TIME* time);
  virtual LONG PinsVersion();
  virtual LONG PinCount() = 0;
  // The pin at a zero-based index without a new reference, or null.
  virtual PinCore* PinAt(LONG index) = 0;
  // What IAMovieSetup registers; none here.
  virtual const FilterSetupInfo* SetupInfo();

  // Delivers an event to the graph's event sink; EC_COMPLETE always carries
  // this filter's IBaseFilter as its second parameter. E_NOTIMPL outside a graph.
  HRESULT PostGraphEvent(long code, LONG_PTR param1, LONG_PTR param2);

  IBaseFilter* AsBaseFilter() { return this; }

  // IPersist
  STDMETHODIMP GetClassID(CLSID* out) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* newClock) override;  // keeps its own reference
  STDMETHODIMP GetSyncSource(IReferenceClock** out) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** out) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) override;  // no reference
  STDMETHODIMP QueryVendorInfo(LPWSTR* text) override;
  // IAMovieSetup: registers SetupInfo with IFilterMapper.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  // Visible to the derived filter and its pins; guarded by lock unless noted.
  FILTER_STATE state;
  Microsoft::WRL::ComPtr<IReferenceClock> clock;
  REFERENCE_TIME streamStart;
  const CLSID classId;
  CriticalLock* const lock;  // not owned: the derived filter's, shared with its pins
  std::unique_ptr<wchar_t[]> name;
  IFilterGraph* graph;         // not owned
  IMediaEventSink* eventSink;  // not owned
  LONG pinsVersion;
};

}  // namespace tacemo
