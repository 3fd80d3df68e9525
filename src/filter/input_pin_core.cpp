/*
 * Takes samples in for an input pin and decides whether each may go further. Receive runs
 * CheckSample, which first asks CheckCanStream about the filter's state and then leaves the
 * sample's properties in sampleProps for later use. Two flags close the gate between samples:
 * flushing, set and cleared by the flush calls, and runtimeError, set by a refused type change and
 * cleared when a flush ends. The allocator is made on first demand or handed in by the peer, and
 * is given up on disconnect.
 */
#include "filter/input_pin_core.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>

#include "filter/filter_core.h"
#include "media/media_type_record.h"
#include "object/result.h"

namespace tacemo {

InputPinCore::InputPinCore(FilterCore* owner, CriticalLock* filterLock, HRESULT* result,
                           const wchar_t* pinName)
    : PinCore(owner, filterLock, result, pinName, PINDIR_INPUT),
      readOnly(false),
      flushing(false),
      ownedSampleType(nullptr) {
  // pMediaType is therefore null before the first sample.
  std::memset(&sampleProps, 0, sizeof(sampleProps));
}

InputPinCore::~InputPinCore() {
  allocator.Reset();
  FreeSampleType();
}

// Frees only a type copied out through GetMediaType. One reported by IMediaSample2 belongs to the
// sample, and ownedSampleType is null then. The alias in sampleProps is cleared first, so it never
// points at freed memory.
void InputPinCore::FreeSampleType() {
  if (!ownedSampleType) return;
  if (sampleProps.pMediaType == ownedSampleType) sampleProps.pMediaType = nullptr;
  DestroyTaskMediaType(ownedSampleType);
  ownedSampleType = nullptr;
}

HRESULT STDMETHODCALLTYPE InputPinCore::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IMemInputPin)) {
    return HandOutInterface(static_cast<IMemInputPin*>(this), out);
  }
  return PinCore::InnerQueryInterface(iid, out);
}

HRESULT InputPinCore::OnDisconnect() {
  FreeSampleType();
  if (!allocator) return S_OK;
  // A failed decommit returns early with the allocator still held.
  RETURN_IF_FAILED(allocator->Decommit());
  retired.Take(allocator);
  return S_OK;
}

// The order decides the answer: a stopped filter reports VFW_E_WRONG_STATE even while flushing,
// and a flush after a refused type gives S_FALSE, not the runtime error.
HRESULT InputPinCore::CheckCanStream() {
  filter->AssumeLockHeld();  // the pin's lock is its filter's
  if (filter->state == State_Stopped) return VFW_E_WRONG_STATE;
  if (flushing) return S_FALSE;
  if (runtimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT InputPinCore::CreateStandardAllocator(IMemAllocator** out) {
  if (!out) return E_POINTER;
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(out));
}

STDMETHODIMP InputPinCore::GetAllocator(IMemAllocator** out) {
  if (!out) return E_POINTER;
  LockHolder holder(lock);
  if (!allocator) {
    Microsoft::WRL::ComPtr<IMemAllocator> created;
    // Created into a local, so a failure leaves allocator null and the next call tries again.
    RETURN_IF_FAILED(CreateStandardAllocator(&created));
    allocator.Swap(created);
  }
  return allocator.CopyTo(out);
}

STDMETHODIMP InputPinCore::NotifyAllocator(IMemAllocator* newAllocator, BOOL readOnlySamples) {
  if (!newAllocator) return E_POINTER;
  // The new reference first, so notifying the held allocator again is safe;
  // the replaced one goes once the lock is left.
  Microsoft::WRL::ComPtr<IMemAllocator> incoming(newAllocator);
  LockHolder holder(lock);
  allocator.Swap(incoming);
  readOnly = readOnlySamples != FALSE;
  return S_OK;
}

STDMETHODIMP InputPinCore::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*properties*/) {
  return E_NOTIMPL;
}

STDMETHODIMP InputPinCore::Receive(IMediaSample* sample) {
  bool typeRefused = false;
  const HRESULT checked = CheckSample(sample, &typeRefused);
  // The flag is needed because other failures, such as a stopped filter, must not end the stream.
  // The graph is told VFW_E_TYPE_NOT_ACCEPTED, while the caller gets VFW_E_INVALIDMEDIATYPE.
  if (typeRefused) {
    AsPin()->EndOfStream();
    filter->PostGraphEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  }
  return checked;
}

HRESULT InputPinCore::CheckSample(IMediaSample* sample, bool* typeRefused) {
  *typeRefused = false;
  if (!sample) return E_POINTER;
  const HRESULT canStream = CheckCanStream();
  // Compared with S_OK, not tested with FAILED: the S_FALSE of a flush is a success code but must
  // still turn the sample away.
  if (canStream != S_OK) return canStream;

  // The type copied out of the previous sample has had its turn.
  FreeSampleType();
  Microsoft::WRL::ComPtr<IMediaSample2> extended;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2,
                                       reinterpret_cast<void**>(extended.GetAddressOf()))) &&
      extended) {
    // The whole record: 48 bytes on x86, 64 with x64's pointers and padding.
    RETURN_IF_FAILED(
        extended->GetProperties(sizeof(sampleProps), reinterpret_cast<BYTE*>(&sampleProps)));
  } else {
    // Without IMediaSample2 the same record is built from the single getters, so the type check
    // below reads one structure either way.
    sampleProps.cbData = sizeof(sampleProps);
    sampleProps.dwTypeSpecificFlags = 0;
    sampleProps.dwStreamId = AM_STREAM_MEDIA;
    sampleProps.dwSampleFlags = 0;
    if (sample->IsDiscontinuity() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (SUCCEEDED(sample->GetTime(&sampleProps.tStart, &sampleProps.tStop))) {
      sampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    }
    sampleProps.pMediaType = nullptr;
    AM_MEDIA_TYPE* carried = nullptr;
    // S_FALSE means the type is unchanged; carried then stays null and there is nothing to free
    // later.
    if (sample->GetMediaType(&carried) == S_OK) {
      sampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      sampleProps.pMediaType = carried;
    }
    // The copy is the caller's: kept until the renderer has applied it.
    ownedSampleType = carried;
    sampleProps.pbBuffer = nullptr;
    sample->GetPointer(&sampleProps.pbBuffer);
    sampleProps.lActual = sample->GetActualDataLength();
    sampleProps.cbBuffer = sample->GetSize();
  }

  if (!(sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) return S_OK;
  // A change announced without a usable type is refused like a bad type.
  const AM_MEDIA_TYPE* newType = sampleProps.pMediaType;
  if (newType && !HasMissingFormatBlock(newType) && AcceptsMediaType(newType) == S_OK) {
    return S_OK;
  }
  // Later samples now fail in CheckCanStream with VFW_E_RUNTIME_ERROR; EndFlushLocked lifts this.
  runtimeError = true;
  *typeRefused = true;
  return VFW_E_INVALIDMEDIATYPE;
}

// Stops at the first result other than S_OK and does not count that sample: if the third of five
// gives S_FALSE, processed is 2 and S_FALSE is returned. A count of zero gives S_OK.
STDMETHODIMP InputPinCore::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT result = S_OK;
  IMemInputPin* const face = this;
  while (*processed < count) {
    // Through the face, so that the derived pin's receive runs.
    result = face->Receive(samples[*processed]);
    if (result != S_OK) break;
    ++*processed;
  }
  return result;
}

// S_OK means Receive may block. S_FALSE needs at least one connected output and S_FALSE from every
// connected peer: two peers answering S_FALSE and S_OK give S_OK, as does a filter with no
// connected output.
STDMETHODIMP InputPinCore::ReceiveCanBlock() {
  LONG connectedOutputs = 0;
  const LONG count = filter->PinCount();
  for (LONG index = 0; index < count; ++index) {
    PinCore* pin = filter->PinAt(index);
    if (!pin) continue;
    PIN_DIRECTION pinDirection;
    RETURN_IF_FAILED(pin->AsPin()->QueryDirection(&pinDirection));
    if (pinDirection != PINDIR_OUTPUT) continue;
    Microsoft::WRL::ComPtr<IPin> peer;
    if (FAILED(pin->AsPin()->ConnectedTo(&peer)) || !peer) continue;
    ++connectedOutputs;
    Microsoft::WRL::ComPtr<IMemInputPin> peerInput;
    // A peer without IMemInputPin counts as one that may block.
    if (FAILED(peer.As(&peerInput)) || !peerInput) return S_OK;
    if (peerInput->ReceiveCanBlock() != S_FALSE) return S_OK;
  }
  return connectedOutputs > 0 ? S_FALSE : S_OK;
}

STDMETHODIMP InputPinCore::BeginFlush() {
  LockHolder holder(lock);
  return BeginFlushLocked();
}

// Raises the flag only; from then on CheckCanStream answers S_FALSE on a filter that is not
// stopped. The caller holds lock.
HRESULT InputPinCore::BeginFlushLocked() {
  flushing = true;
  return S_OK;
}

STDMETHODIMP InputPinCore::EndFlush() {
  LockHolder holder(lock);
  return EndFlushLocked();
}

HRESULT InputPinCore::EndFlushLocked() {
  flushing = false;
  runtimeError = false;
  return S_OK;
}

// Quality messages are accepted and dropped; none is passed on.
STDMETHODIMP InputPinCore::Notify(IBaseFilter* sender, Quality /*quality*/) {
  if (!sender) return E_POINTER;
  return S_OK;
}

}  // namespace tacemo
