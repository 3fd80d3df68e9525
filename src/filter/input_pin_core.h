#pragma once

#include <windows.h>

#include <strmif.h>

#include <wrl/client.h>

#include "filter/pin_core.h"

namespace tacemo {

// Base of every input pin: IMemInputPin (allocator negotiation and sample
// delivery) and the checks every received sample passes first.
//
// Threads: GetAllocator, NotifyAllocator, BeginFlush and EndFlush take lock
// (a derived pin that holds it calls the Locked halves of the flush); Receive
// and CheckCanStream take no lock but need it held (the renderer holds lock
// around the receive checks); ReceiveMultiple and ReceiveCanBlock take none.
// The fields are guarded by lock unless noted.
class InputPinCore : public PinCore, public IMemInputPin {
 public:
  InputPinCore(FilterCore* owner, CriticalLock* filterLock, HRESULT* result,
               const wchar_t* pinName);
  ~InputPinCore() override;

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  // CoCreateInstance of the platform's memory allocator.
  static HRESULT CreateStandardAllocator(IMemAllocator** out);

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** out) override EXCLUDES(lock);
  STDMETHODIMP NotifyAllocator(IMemAllocator* newAllocator, BOOL readOnlySamples) override
      EXCLUDES(lock);
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // The receive checks: may a sample stream now, its properties into
  // sampleProps, and a refused media type raising a run-time error, which it
  // reports (end of stream through the pin's face, EC_ERRORABORT) under the
  // caller's lock: for a pin whose Receive takes lock around it.
  STDMETHODIMP Receive(IMediaSample* sample) override REQUIRES(lock);
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override;
  // IPin
  STDMETHODIMP BeginFlush() override EXCLUDES(lock);
  STDMETHODIMP EndFlush() override EXCLUDES(lock);
  // IQualityControl: an input pin does not act on quality messages.
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;

 protected:
  // Decommits the allocator and retires it, for release once lock is left; a
  // failed decommit keeps it.
  HRESULT OnDisconnect() override REQUIRES(lock);
  // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing,
  // VFW_E_RUNTIME_ERROR after a run-time error, else S_OK.
  virtual HRESULT CheckCanStream() REQUIRES(lock);
  // Receive's checks without the report: on a refused type, *typeRefused is
  // set and the caller reports it once it has left lock.
  HRESULT CheckSample(IMediaSample* sample, bool* typeRefused) REQUIRES(lock);
  HRESULT BeginFlushLocked() REQUIRES(lock);
  HRESULT EndFlushLocked() REQUIRES(lock);

  // Visible to the derived pin and the renderer.
  Microsoft::WRL::ComPtr<IMemAllocator> allocator GUARDED_BY(lock);
  bool readOnly GUARDED_BY(lock);
  bool flushing GUARDED_BY(lock);
  // The sample being received; one at a time, serialised by lock.
  AM_SAMPLE2_PROPERTIES sampleProps GUARDED_BY(lock);

 private:
  void FreeSampleType() REQUIRES(lock);

  // A type copied out of an IMediaSample without IMediaSample2 belongs to the
  // pin until the next sample, a disconnect or destruction.
  AM_MEDIA_TYPE* ownedSampleType GUARDED_BY(lock);
};

}  // namespace tacemo
