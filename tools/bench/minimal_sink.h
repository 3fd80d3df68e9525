#pragma once

#include <windows.h>

#include <strmif.h>

#include <memory>

#include "filter/filter_core.h"
#include "filter/input_pin_core.h"
#include "object/critical_lock.h"

namespace tacemo::bench {

class MinimalSink;

// The floor of a renderer in a real graph: an input pin for PCM that takes
// each sample through the pin's own checks and returns at once, and posts
// EC_COMPLETE at end of stream when running.
class MinimalSinkPin : public InputPinCore {
 public:
  MinimalSinkPin(MinimalSink* owner, CriticalLock* filterLock, HRESULT* result);

  HRESULT OnActivate() override REQUIRES(lock) { return S_OK; }
  HRESULT OnDeactivate() override REQUIRES(lock) { return S_OK; }
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override EXCLUDES(lock);
  STDMETHODIMP EndOfStream() override EXCLUDES(lock);
  STDMETHODIMP BeginFlush() override EXCLUDES(lock);
  STDMETHODIMP QueryId(LPWSTR* id) override;

  // End of stream received and not yet posted: it came before the run.
  bool endOfStream GUARDED_BY(lock) = false;

 private:
  MinimalSink* const sink;  // not owned: the filter owns this pin
};

// The filter around MinimalSinkPin. Created with no reference: Create hands
// out its IBaseFilter with the first. Says it is a renderer
// (IAMFilterMiscFlags), so that the graph manager waits for its EC_COMPLETE.
class MinimalSink : public FilterCore, public IAMFilterMiscFlags {
 public:
  static HRESULT Create(IBaseFilter** out);

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  LONG PinCount() override { return 1; }
  PinCore* PinAt(LONG index) override { return index == 0 ? pin.get() : nullptr; }
  STDMETHODIMP Stop() override EXCLUDES(lock);
  // Posts an end of stream that came while paused.
  STDMETHODIMP Run(REFERENCE_TIME start) override EXCLUDES(lock);
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;

 private:
  MinimalSink();
  ~MinimalSink() override;

  CriticalLock filterLock;
  std::unique_ptr<MinimalSinkPin> pin;
};

}  // namespace tacemo::bench
