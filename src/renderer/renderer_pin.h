#pragma once

#include <windows.h>

#include <strmif.h>

#include "filter/input_pin_core.h"
#include "object/thread_annotations.h"

namespace tacemo {

class ClockedRenderer;

// The renderer's one input pin, "In": hands every connection, activation,
// sample, end-of-stream and flushing event to its renderer under the
// renderer's locks, and turns a failed receive into EC_ERRORABORT (and
// EC_COMPLETE when the stream had not completed). Owned by the renderer; its
// references count on it.
//
// Threads: the graph manager connects, disconnects and queries (under
// filterLock, through PinCore); the upstream streaming thread calls Receive,
// which takes no lock until the renderer's receive path does, and
// EndOfStream, under filterLock then rendererLock; the flushing thread calls
// BeginFlush and EndFlush under the same two. An EC_COMPLETE these decide is
// posted after they have left both locks (ClockedRenderer's
// PostStreamComplete).
class RendererPin : public InputPinCore {
 public:
  RendererPin(ClockedRenderer* owner, HRESULT* result, const wchar_t* pinName);

  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SetConnectionType(const AM_MEDIA_TYPE* type) override;
  HRESULT OnDisconnect() override;
  HRESULT OnConnected(IPin* peer) override;

  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

  ClockedRenderer* const renderer;  // not owned: owns this pin
};

}  // namespace tacemo
