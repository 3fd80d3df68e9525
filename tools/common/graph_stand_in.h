#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo::tools {

// What a filter that joins a graph sees of the filter graph manager, for the
// tools that drive the renderer without one: IFilterGraph, whose connection
// calls go straight to the pins and which offers no adding, finding or listing
// of filters, and IMediaEventSink, whose Notify the derived class records.
//
// A COM object with an interlocked count that starts at one reference; Release
// answers the count left, which the tools check for leaks. Any thread.
class GraphStandIn : public IFilterGraph, public IMediaEventSink {
 public:
  GraphStandIn(const GraphStandIn&) = delete;
  GraphStandIn& operator=(const GraphStandIn&) = delete;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) final;
  STDMETHODIMP_(ULONG) AddRef() final;
  STDMETHODIMP_(ULONG) Release() final;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) final;
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) final;
  STDMETHODIMP EnumFilters(IEnumFilters** out) final;
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** out) final;
  STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) final;
  STDMETHODIMP Reconnect(IPin* pin) final;
  STDMETHODIMP Disconnect(IPin* pin) final;
  STDMETHODIMP SetDefaultSyncSource() final;

 protected:
  GraphStandIn() = default;
  virtual ~GraphStandIn() = default;

 private:
  volatile LONG refCount = 1;  // Interlocked only
};

}  // namespace tacemo::tools
