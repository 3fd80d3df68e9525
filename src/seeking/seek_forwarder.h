#pragma once

#include <windows.h>

#include <control.h>
#include <strmif.h>

#include "object/com_uuids.h"
#include "seeking/position_dispatch.h"

namespace tacemo {

// The object behind a filter's IMediaSeeking and IMediaPosition: each request
// goes to the upstream peer of pin, whose interface is fetched for the call and
// released after it, so a reconnection needs no notice. Only a zero rate, a
// missing peer and GetCurrentPosition (LocalPosition first) are decided here.
//
// Aggregated and owned by the filter, which also owns pin and deletes both
// together, directly and never through Release. Any thread; no lock of its own
// (IPin::ConnectedTo takes none either).
class SeekForwarder : public IMediaSeeking, public PositionDispatchBase {
 public:
  // *result becomes E_POINTER without a pin; otherwise it is left as it was.
  SeekForwarder(IUnknown* outer, HRESULT* result, IPin* pin);
  ~SeekForwarder() override = default;

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  TACEMO_DELEGATING_UNKNOWN

  // IMediaSeeking: the peer's method with the caller's arguments and its result.
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  // LocalPosition when it succeeds (then S_OK), the peer otherwise.
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  // E_INVALIDARG for 0.0 and NaN, without asking anyone.
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  // The current position known without asking the peer, in the peer's current
  // time format; stop may be null. E_FAIL here: a plain forwarder always asks.
  virtual HRESULT LocalPosition(LONGLONG* start, LONGLONG* stop);

  // IMediaPosition properties: the peer's, in seconds as given.
  STDMETHODIMP get_Duration(REFTIME* duration) override;
  STDMETHODIMP put_CurrentPosition(REFTIME time) override;
  STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
  STDMETHODIMP get_StopTime(REFTIME* time) override;
  STDMETHODIMP put_StopTime(REFTIME time) override;
  STDMETHODIMP get_PrerollTime(REFTIME* time) override;
  STDMETHODIMP put_PrerollTime(REFTIME time) override;
  // E_INVALIDARG for 0.0 and NaN, without asking anyone.
  STDMETHODIMP put_Rate(double rate) override;
  STDMETHODIMP get_Rate(double* rate) override;
  STDMETHODIMP CanSeekForward(LONG* canSeekForward) override;
  STDMETHODIMP CanSeekBackward(LONG* canSeekBackward) override;

 protected:
  // The peer's interface with a new reference, or E_NOTIMPL when pin is not
  // connected or its peer does not offer the interface.
  HRESULT GetPeerSeeking(IMediaSeeking** out);
  HRESULT GetPeerPosition(IMediaPosition** out);

 private:
  IPin* const pin;  // not owned: the owner's input pin
};

}  // namespace tacemo
