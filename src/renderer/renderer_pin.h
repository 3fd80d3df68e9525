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

  HRESULT OnActivate() override REQUIRES(lock);
  HRESULT OnDeactivate() override REQUIRES(lock);
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SetConnectionType(const AM_MEDIA_TYPE* type) override REQUIRES(lock);
  HRESULT OnDisconnect() override REQUIRES(lock);
  HRESULT OnConnected(IPin* peer) override REQUIRES(lock);

  // Post the EC_COMPLETE a connection made while running may decide.
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override EXCLUDES(lock);
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override
      EXCLUDES(lock);
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP EndOfStream() override EXCLUDES(lock);
  STDMETHODIMP BeginFlush() override EXCLUDES(lock);
  STDMETHODIMP EndFlush() override EXCLUDES(lock);
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // Takes no lock until the renderer's receive path does.
  STDMETHODIMP Receive(IMediaSample* sample) override EXCLUDES(lock);

  ClockedRenderer* const renderer;  // not owned: owns this pin
  // Set by admission when the sample's new type was refused, for
  // ReportReceiveFailure to report out of the locks.
  bool typeRefused GUARDED_BY(lock) = false;

 private:
  friend class ClockedRenderer;  // its receive path runs the pin's checks

  // EndOfStream's part under the locks; the EC_COMPLETE it may decide is
  // posted after.
  HRESULT TakeEndOfStream() EXCLUDES(lock);
  // BeginFlush's part under the locks; the observer hears of it after.
  HRESULT TakeBeginFlush() EXCLUDES(lock);
  // EC_ERRORABORT, and EC_COMPLETE queued unless the stream completed, once
  // per run-time error; decided under lock, posted after leaving it. A
  // refused type is reported as InputPinCore::Receive does.
  void ReportReceiveFailure(HRESULT failure) EXCLUDES(lock);
};

}  // namespace tacemo
