#pragma once

#include <windows.h>

#include <strmif.h>

#include <memory>
#include <wrl/client.h>

#include "media/media_type_record.h"
#include "object/critical_lock.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {

class FilterCore;

// Base of every pin: the IPin and IQualityControl faces and the connection
// protocol (Connect with media type negotiation, ReceiveConnection,
// Disconnect). A pin has no count of its own: its references count on the
// owning filter, which deletes it.
//
// Threads: the graph manager connects and queries. Connect, ReceiveConnection,
// Disconnect, ConnectionMediaType and SetSink run under lock (the filter's);
// Connect keeps it while it calls into the peer, so the order is the
// connecting filter's lock, then the receiving filter's.
class PinCore : public RefCountedUnknown, public IPin, public IQualityControl {
 public:
  PinCore(const wchar_t* objectName, FilterCore* owner, CriticalLock* filterLock, HRESULT* result,
          const wchar_t* pinName, PIN_DIRECTION pinDirection);
  ~PinCore() override;

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  // Count on the owning filter.
  ULONG STDMETHODCALLTYPE InnerAddRef() override;
  ULONG STDMETHODCALLTYPE InnerRelease() override;

  virtual LONG TypesVersion();
  // The filter leaves State_Stopped.
  virtual HRESULT OnActivate() = 0;
  // The filter stops.
  virtual HRESULT OnDeactivate() = 0;
  virtual HRESULT OnRun(REFERENCE_TIME start);
  // S_OK means acceptable; anything else refuses.
  virtual HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetConnectionType(const AM_MEDIA_TYPE* type);
  // VFW_E_INVALID_DIRECTION for a peer of this pin's own direction.
  virtual HRESULT VetPeer(IPin* peer);
  // End of a connection or of a failed attempt; must do no harm when nothing
  // was connected.
  virtual HRESULT OnDisconnect() = 0;
  virtual HRESULT OnConnected(IPin* peer);
  // S_OK and the type at index, or anything else when there is none.
  virtual HRESULT ProposedType(LONG index, MediaTypeRecord* type);

  IPin* AsPin() { return this; }
  bool IsConnected() const { return connectedPin != nullptr; }

  // IPin
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** out) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* out) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IQualityControl
  STDMETHODIMP SetSink(IQualityControl* sink) override;  // no reference

  // The connection protocol, under lock.
  HRESULT NegotiateMediaType(IPin* receiver, const AM_MEDIA_TYPE* type);
  HRESULT TryTypeList(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
  HRESULT TryConnection(IPin* receiver, const AM_MEDIA_TYPE* type);
  HRESULT DropConnection();

  // Visible to derived pins and the owning filter; changed under lock.
  std::unique_ptr<wchar_t[]> name;
  Microsoft::WRL::ComPtr<IPin> connectedPin;  // connected exactly when set
  const PIN_DIRECTION direction;
  CriticalLock* const lock;  // not owned: the filter's
  bool runtimeError;
  bool reconnectWhileActive;
  bool tryOwnTypesFirst;
  FilterCore* const filter;      // not owned
  IQualityControl* qualitySink;  // not owned
  LONG typesVersion;
  MediaTypeRecord connectionType;
  REFERENCE_TIME segmentStart;  // the three segment fields are written unguarded
  REFERENCE_TIME segmentStop;
  double segmentRate;
};

}  // namespace tacemo
