#pragma once

#include <windows.h>

#include <strmif.h>

#include "filter/input_pin_core.h"

namespace tacemo {

class ClockedRenderer;

// The renderer's one input pin, "In": hands every connection, activation,
// sample, end-of-stream and flushing event to its renderer under the
// renderer's locks, and turns a failed receive into EC_ERRORABORT (and
// EC_COMPLETE when the stream had not completed). Owned by the renderer; its
// references count on it.
class RendererPin : public InputPinCore {
 public:
  RendererPin(ClockedRenderer* owner, HRESULT* result, const wchar_t* pinName);

  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SetConnectionType(const AM_MEDIA_TYPE* type) override;
  HRESULT OnDisconnect() override;
  HRESULT OnConnected(IPin* peer) override;

  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

  ClockedRenderer* const renderer;  // not owned: owns this pin
};

}  // namespace tacemo
