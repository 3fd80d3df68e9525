#pragma once

#include <windows.h>

#include <strmif.h>

#include <memory>
#include <wrl/client.h>

#include "media/media_type_record.h"
#include "object/critical_lock.h"
#include "object/ref_counted_unknown.h"
#include "object/release_after_lock.h"
#include "object/thread_annotations.h"

namespace tacemo {

class FilterCore;
class MediaTypeEnumerator;

// Base of every pin: the IPin and IQualityControl faces and the connection
// protocol (Connect with media type negotiation, ReceiveConnection,
// Disconnect). A pin has no count of its own: its references count on the
// owning filter, which deletes it.
//
// Threads: the graph manager connects and queries. Connect, ReceiveConnection,
// Disconnect, ConnectionMediaType and SetSink take lock (the filter's);
// Connect keeps it while it calls into the peer, so the order is the
// connecting filter's lock, then the receiving filter's. The hooks run under
// lock, called by the connection protocol or by the filter's state changes.
// The fields are guarded by lock unless noted. What the protocol lets go of
// under lock (the peer, an input pin's allocator) goes to retired, and the
// method that took lock releases it once it has left.
class PinCore : public RefCountedUnknown, public IPin, public IQualityControl {
 public:
  PinCore(FilterCore* owner, CriticalLock* filterLock, HRESULT* result, const wchar_t* pinName,
          PIN_DIRECTION pinDirection);
  ~PinCore() override;

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  // Count on the owning filter.
  ULONG STDMETHODCALLTYPE InnerAddRef() override;
  ULONG STDMETHODCALLTYPE InnerRelease() override;

  // S_OK means acceptable; anything else refuses. Also asked without lock
  // (QueryAccept, the receive checks), so it reads no guarded state.
  virtual HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) = 0;

  IPin* AsPin() { return this; }
  // The name given at construction, or null.
  const wchar_t* Name() const { return name.get(); }
  // Without lock: a connection changes only while the filter is stopped (or
  // the pin allows reconnection), when no stream runs that could be misled.
  bool IsConnected() const NO_THREAD_SAFETY_ANALYSIS { return connectedPin != nullptr; }
  // For code that holds lock under another name (the filter's own): tells the
  // analysis that it is held. Checks nothing.
  void AssumeLockHeld() const ASSERT_CAPABILITY(lock) {}

  // IPin
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override EXCLUDES(lock);
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override
      EXCLUDES(lock);
  STDMETHODIMP Disconnect() override EXCLUDES(lock);
  // Without lock, as IsConnected; the seek forwarder asks it on any thread.
  STDMETHODIMP ConnectedTo(IPin** out) override NO_THREAD_SAFETY_ANALYSIS;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override EXCLUDES(lock);
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* out) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IQualityControl
  STDMETHODIMP SetSink(IQualityControl* sink) override EXCLUDES(lock);  // no reference

  // Releases what was retired, after leaving lock: the connection protocol's
  // public methods call it on their way out (ReleaseRetiredOnExit).
  void ReleaseRetired() EXCLUDES(lock);

 protected:
  friend class FilterCore;           // calls the state hooks
  friend class MediaTypeEnumerator;  // reads the types

  // The hooks. The filter's state changes call the first three.
  virtual LONG TypesVersion();
  // The filter leaves State_Stopped.
  virtual HRESULT OnActivate() REQUIRES(lock) = 0;
  // The filter stops.
  virtual HRESULT OnDeactivate() REQUIRES(lock) = 0;
  virtual HRESULT OnRun(REFERENCE_TIME start) REQUIRES(lock);
  virtual HRESULT SetConnectionType(const AM_MEDIA_TYPE* type) REQUIRES(lock);
  // VFW_E_INVALID_DIRECTION for a peer of this pin's own direction.
  virtual HRESULT VetPeer(IPin* peer) REQUIRES(lock);
  // End of a connection or of a failed attempt; must do no harm when nothing
  // was connected.
  virtual HRESULT OnDisconnect() REQUIRES(lock) = 0;
  virtual HRESULT OnConnected(IPin* peer) REQUIRES(lock);
  // S_OK and the type at index, or anything else when there is none.
  virtual HRESULT ProposedType(LONG index, MediaTypeRecord* type);

  // The connection protocol, under lock.
  HRESULT NegotiateMediaType(IPin* receiver, const AM_MEDIA_TYPE* type) REQUIRES(lock);
  HRESULT TryTypeList(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types)
      REQUIRES(lock);
  HRESULT TryConnection(IPin* receiver, const AM_MEDIA_TYPE* type) REQUIRES(lock);
  HRESULT DropConnection() REQUIRES(lock);
  // The owning filter's state; lock is the filter's.
  FILTER_STATE FilterState() const REQUIRES(lock);

  // Visible to derived pins and the owning filter.
  CriticalLock* const lock;  // not owned: the filter's
  FilterCore* const filter;  // not owned
  const PIN_DIRECTION direction;
  std::unique_ptr<wchar_t[]> name;                             // set at construction only
  Microsoft::WRL::ComPtr<IPin> connectedPin GUARDED_BY(lock);  // connected exactly when set
  // Foreign objects let go of under lock, released by ReleaseRetired (or by
  // destruction, for a hook called outside the protocol).
  ReleaseAfterLock retired GUARDED_BY(lock);
  bool runtimeError GUARDED_BY(lock);
  // Set by the derived pin's constructor only.
  bool reconnectWhileActive;
  bool tryOwnTypesFirst;
  IQualityControl* qualitySink GUARDED_BY(lock);  // not owned
  // Not guarded: fixed here; a derived pin that changes its types changes it
  // by interlocked operations, since enumerators read it without a lock.
  LONG typesVersion;
  MediaTypeRecord connectionType GUARDED_BY(lock);
};

}  // namespace tacemo
