/*
 * Passes a filter's seeking and position requests to whatever is connected to its pin. Each
 * forwarding method looks the peer up anew through GetPeerSeeking or GetPeerPosition, holds the
 * interface in a ComPtr for that one call and returns the peer's own result. Nothing about the
 * peer is kept between calls, so a time format or rate set here lives in the peer alone. The rate
 * setters test their argument before the lookup, and GetCurrentPosition first tries the virtual
 * LocalPosition, which a derived class overrides to answer from what it remembers.
 */
#include "seeking/seek_forwarder.h"

#include <cmath>
#include <wrl/client.h>

#include "object/result.h"

namespace tacemo {

using Microsoft::WRL::ComPtr;

namespace {

// Exact: both zeros are refused, and so is NaN, which is unordered with zero.
bool IsRefusedRate(double rate) { return std::isnan(rate) || rate == 0.0; }

// The connected peer of pin asked for iid; E_NOTIMPL without one.
HRESULT GetPeerInterface(IPin* pin, REFIID iid, void** out) {
  *out = nullptr;
  // The constructor only reports a null pin, so the object may still be called with one; it then
  // acts as if unconnected.
  if (!pin) return E_NOTIMPL;
  ComPtr<IPin> peer;
  // ConnectedTo hands out a reference, which the ComPtr drops on every path out. Success with a
  // null pin also counts as unconnected.
  if (FAILED(pin->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
  // The peer's own error code is replaced, so callers see the same E_NOTIMPL for no pin, no
  // connection and no interface. The pointer is cleared again because the caller's ComPtr would
  // release anything left in it.
  if (FAILED(peer->QueryInterface(iid, out)) || !*out) {
    *out = nullptr;
    return E_NOTIMPL;
  }
  // The reference in *out is the caller's and outlives the peer pin's, which ends here.
  return S_OK;
}

}  // namespace

SeekForwarder::SeekForwarder(IUnknown* outer, HRESULT* result, IPin* pin)
    : PositionDispatchBase(outer), pin(pin) {
  // Success is not written, so a failure already stored in *result survives this constructor.
  if (!pin && result) *result = E_POINTER;
}

HRESULT STDMETHODCALLTYPE SeekForwarder::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Must be answered here, since the base knows only the position face. The cast selects the
  // IMediaSeeking base, whose vtable differs from that of IMediaPosition.
  if (IsEqualIID(iid, IID_IMediaSeeking)) {
    return HandOutInterface(static_cast<IMediaSeeking*>(this), out);
  }
  return PositionDispatchBase::InnerQueryInterface(iid, out);
}

// The cast to void** drops the type, so the iid and the pointer type must be kept in step by hand;
// the compiler would not notice a mismatch.
HRESULT SeekForwarder::GetPeerSeeking(IMediaSeeking** out) {
  return GetPeerInterface(pin, IID_IMediaSeeking, reinterpret_cast<void**>(out));
}

HRESULT SeekForwarder::GetPeerPosition(IMediaPosition** out) {
  return GetPeerInterface(pin, IID_IMediaPosition, reinterpret_cast<void**>(out));
}

// Writes to neither argument. The failure is what sends GetCurrentPosition on to the peer.
HRESULT SeekForwarder::LocalPosition(LONGLONG* /*start*/, LONGLONG* /*stop*/) { return E_FAIL; }

// IMediaSeeking. The peer checks the pointers.

STDMETHODIMP SeekForwarder::GetCapabilities(DWORD* capabilities) {
  ComPtr<IMediaSeeking> upstream;
  // Without a peer the call ends here with the output unwritten. Otherwise the reference is held
  // until the peer has returned, even if the pin is disconnected meanwhile. The forwarding methods
  // below work the same way.
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetCapabilities(capabilities);
}

STDMETHODIMP SeekForwarder::CheckCapabilities(DWORD* capabilities) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  // Returned as it is, because S_FALSE (only some of the capabilities asked for) is a success code
  // that a plain SUCCEEDED test would hide.
  return upstream->CheckCapabilities(capabilities);
}

STDMETHODIMP SeekForwarder::IsFormatSupported(const GUID* format) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->IsFormatSupported(format);
}

STDMETHODIMP SeekForwarder::QueryPreferredFormat(GUID* format) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->QueryPreferredFormat(format);
}

STDMETHODIMP SeekForwarder::GetTimeFormat(GUID* format) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetTimeFormat(format);
}

STDMETHODIMP SeekForwarder::IsUsingTimeFormat(const GUID* format) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  // S_FALSE is the peer's "no" here, so the result must not be reduced to success or failure.
  return upstream->IsUsingTimeFormat(format);
}

// Also changes the unit of local answers: RendererSeekForwarder converts its times to the peer's
// current format at each request.
STDMETHODIMP SeekForwarder::SetTimeFormat(const GUID* format) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->SetTimeFormat(format);
}

STDMETHODIMP SeekForwarder::GetDuration(LONGLONG* duration) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetDuration(duration);
}

// RendererSeekForwarder calls this at end of stream too, after leaving its positionLock, so it can
// run on any thread that posts the end.
STDMETHODIMP SeekForwarder::GetStopPosition(LONGLONG* stop) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetStopPosition(stop);
}

STDMETHODIMP SeekForwarder::GetCurrentPosition(LONGLONG* current) {
  // Any success of the local answer stands, whatever code the conversion gave.
  if (SUCCEEDED(LocalPosition(current, nullptr))) return S_OK;
  // Reached when nothing is known locally and also when a local time could not be converted. If
  // the conversion failed for want of a peer, this lookup normally ends in E_NOTIMPL as well.
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetCurrentPosition(current);
}

// RendererSeekForwarder::LocalPosition converts through this method, one call and one lookup per
// time, and relies on a null targetFormat reaching the peer unchanged.
STDMETHODIMP SeekForwarder::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source, const GUID* sourceFormat) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
}

// Both positions go by pointer because the flags can ask the peer to write times back. Times
// remembered by a derived class are not touched: RendererSeekForwarder goes on answering from them
// until they are replaced or forgotten.
STDMETHODIMP SeekForwarder::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->SetPositions(current, currentFlags, stop, stopFlags);
}

// LocalPosition is not consulted, so the current position given here can differ from
// GetCurrentPosition's.
STDMETHODIMP SeekForwarder::GetPositions(LONGLONG* current, LONGLONG* stop) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetPositions(current, stop);
}

STDMETHODIMP SeekForwarder::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetAvailable(earliest, latest);
}

STDMETHODIMP SeekForwarder::SetRate(double rate) {
  // Tested before the lookup, so 0.0 gives E_INVALIDARG even when unconnected, while -1.0 is left
  // to the peer to judge.
  if (IsRefusedRate(rate)) return E_INVALIDARG;
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->SetRate(rate);
}

STDMETHODIMP SeekForwarder::GetRate(double* rate) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetRate(rate);
}

STDMETHODIMP SeekForwarder::GetPreroll(LONGLONG* preroll) {
  ComPtr<IMediaSeeking> upstream;
  RETURN_IF_FAILED(GetPeerSeeking(&upstream));
  return upstream->GetPreroll(preroll);
}

// IMediaPosition properties.

STDMETHODIMP SeekForwarder::get_Duration(REFTIME* duration) {
  // The two faces are not converted into each other: a peer that offers only IMediaSeeking makes
  // these properties return E_NOTIMPL.
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->get_Duration(duration);
}

STDMETHODIMP SeekForwarder::put_CurrentPosition(REFTIME time) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->put_CurrentPosition(time);
}

// The peer's answer in every case; LocalPosition serves only the IMediaSeeking face.
STDMETHODIMP SeekForwarder::get_CurrentPosition(REFTIME* time) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->get_CurrentPosition(time);
}

STDMETHODIMP SeekForwarder::get_StopTime(REFTIME* time) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->get_StopTime(time);
}

STDMETHODIMP SeekForwarder::put_StopTime(REFTIME time) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->put_StopTime(time);
}

STDMETHODIMP SeekForwarder::get_PrerollTime(REFTIME* time) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->get_PrerollTime(time);
}

STDMETHODIMP SeekForwarder::put_PrerollTime(REFTIME time) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->put_PrerollTime(time);
}

STDMETHODIMP SeekForwarder::put_Rate(double rate) {
  // The same test as in SetRate, so both faces refuse the same rates.
  if (IsRefusedRate(rate)) return E_INVALIDARG;
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->put_Rate(rate);
}

STDMETHODIMP SeekForwarder::get_Rate(double* rate) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->get_Rate(rate);
}

// *canSeekForward is not written when there is no peer, so the result has to be checked before the
// value is read.
STDMETHODIMP SeekForwarder::CanSeekForward(LONG* canSeekForward) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->CanSeekForward(canSeekForward);
}

STDMETHODIMP SeekForwarder::CanSeekBackward(LONG* canSeekBackward) {
  ComPtr<IMediaPosition> upstream;
  RETURN_IF_FAILED(GetPeerPosition(&upstream));
  return upstream->CanSeekBackward(canSeekBackward);
}

}  // namespace tacemo
