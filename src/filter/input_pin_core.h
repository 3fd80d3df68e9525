#pragma once

#include <windows.h>

#include <strmif.h>

#include <wrl/client.h>

#include "filter/pin_core.h"

namespace tacemo {

// Base of every input pin: IMemInputPin (allocator negotiation and sample
// delivery) and the checks every received sample passes first.
//
// Threads: GetAllocator, NotifyAllocator, BeginFlush and EndFlush run under
// lock; Receive, ReceiveMultiple, ReceiveCanBlock and CheckCanStream take no
// lock themselves (the renderer holds lock around the receive checks).
class InputPinCore : public PinCore, public IMemInputPin {
 public:
  InputPinCore(const wchar_t* objectName, FilterCore* owner, CriticalLock* filterLock,
               HRESULT* result, const wchar_t* pinName);
  ~InputPinCore() override;

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  // Decommits and releases the allocator; a failed decommit keeps it.
  HRESULT OnDisconnect() override;
  // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing,
  // VFW_E_RUNTIME_ERROR after a run-time error, else S_OK.
  virtual HRESULT CheckCanStream();

  // CoCreateInstance of the platform's memory allocator.
  static HRESULT CreateStandardAllocator(IMemAllocator** out);

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** out) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* newAllocator, BOOL readOnlySamples) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // The receive checks: may a sample stream now, its properties into
  // sampleProps, and a refused media type raising a run-time error.
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override;
  // IPin
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // IQualityControl: an input pin does not act on quality messages.
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;

  // Visible to the derived pin and the renderer.
  Microsoft::WRL::ComPtr<IMemAllocator> allocator;  // under lock
  bool readOnly;
  bool flushing;
  // The sample being received; one at a time, serialised by lock.
  AM_SAMPLE2_PROPERTIES sampleProps;

 private:
  void FreeSampleType();

  // A type copied out of an IMediaSample without IMediaSample2 belongs to the
  // pin until the next sample, a disconnect or destruction.
  AM_MEDIA_TYPE* ownedSampleType;
};

}  // namespace tacemo
