/*
 * Plays the upstream side of a DirectShow connection for one fixed PCM format. ConnectTo offers
 * the type to the input pin, fetches its IMemInputPin and lets SetUpAllocator agree on the
 * buffers; after that Deliver passes samples straight to Receive, until Disconnect drops the
 * connection. The seeking methods move no data: they keep positions, rate and a call count in
 * `seeking`, which Seeking returns as a copy. Connection changes and the seeking state share one
 * lock, while Deliver reads `input` without it and so depends on the connection staying up.
 */
#include "upstream_pin.h"

#include <objbase.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "object/result.h"

namespace tacemo::tools {
namespace {

const wchar_t kPinName[] = L"Out";

// Enumerates the one type the pin offers.
class OneTypeEnumerator final : public IEnumMediaTypes {
 public:
  // Holds a reference to the type instead of a copy, which is why it also needs a counted
  // reference to the pin that contains it. `startAt` lets Clone carry the position over.
  OneTypeEnumerator(IPin* pin, const AM_MEDIA_TYPE& offered, ULONG startAt)
      : owner(pin), type(offered), next(startAt) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumMediaTypes)) {
      *out = static_cast<IEnumMediaTypes*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refCount); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) delete this;
    return count;
  }
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (!types) return E_POINTER;
    // Only a caller asking for exactly one type can tell from the result alone how many it got, so
    // other counts need `fetched`.
    if (count != 1 && !fetched) return E_INVALIDARG;
    ULONG given = 0;
    if (count > 0 && next == 0) {
      auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      if (!copy) return E_OUTOFMEMORY;
      // The caller owns both the structure and its format block, so each is allocated as task
      // memory. If the block cannot be copied, the structure is freed here and the position does
      // not move.
      const HRESULT copied = CopyMediaType(copy, type);
      if (FAILED(copied)) {
        CoTaskMemFree(copy);
        return copied;
      }
      types[0] = copy;
      given = 1;
      next = 1;
    }
    if (fetched) *fetched = given;
    // Asking for 3 types from the start gives 1 and S_FALSE; asking again gives 0 and S_FALSE. A
    // count of 0 returns S_OK.
    return given == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    if (count == 0) return S_OK;
    // Skipping 1 from the start succeeds. Skipping 2, or skipping when already at the end, gives
    // S_FALSE and leaves the enumerator at the end.
    const bool had = next == 0;
    next = 1;
    return had && count == 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) OneTypeEnumerator(owner.Get(), type, next);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~OneTypeEnumerator() = default;

  volatile LONG refCount = 1;
  Microsoft::WRL::ComPtr<IPin> owner;  // keeps `type` alive
  const AM_MEDIA_TYPE& type;           // the pin's
  // 0 while the type is still to be given, 1 once it has been given or skipped.
  ULONG next;
};

}  // namespace

WAVEFORMATEX PcmFormat(DWORD samplesPerSec, WORD channels, WORD bitsPerSample) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = samplesPerSec;
  format.wBitsPerSample = bitsPerSample;
  // For 2 channels of 16 bits this is 2 * 16 / 8 = 4 bytes a frame, and at 44100 Hz the line below
  // gives 176400 bytes a second.
  format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  format.nAvgBytesPerSec = samplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  return format;
}

long PcmBytes(const WAVEFORMATEX& format, REFERENCE_TIME duration) {
  // Divides before multiplying by the frame size, so a part of a frame is dropped and the result
  // stays a multiple of nBlockAlign. 100000 units (10 ms) at 44100 Hz are 441 frames, or 1764
  // bytes in 16-bit stereo.
  const LONGLONG frames = duration * format.nSamplesPerSec / 10000000;
  return static_cast<long>(frames * format.nBlockAlign);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source) {
  if (!target) return E_POINTER;
  *target = source;
  // The structure assignment also copied the source's pointer. It is cleared at once, so that a
  // failure below cannot leave the target pointing at a block the source owns.
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source.cbFormat && source.pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
    if (!target->pbFormat) {
      // No reference has been taken yet, so the pointer is cleared; otherwise
      // FreeMediaTypeContents on the target would release one too many.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    CopyMemory(target->pbFormat, source.pbFormat, source.cbFormat);
    target->cbFormat = source.cbFormat;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

void FreeMediaTypeContents(AM_MEDIA_TYPE* type) {
  if (!type) return;
  CoTaskMemFree(type->pbFormat);
  // The fields are cleared after freeing, so a second call on the same type does nothing.
  type->pbFormat = nullptr;
  type->cbFormat = 0;
  if (type->pUnk) type->pUnk->Release();
  type->pUnk = nullptr;
}

// Describes the type from the member `format`, not from the argument: pbFormat has to point at
// memory that lives as long as the pin.
UpstreamPin::UpstreamPin(const WAVEFORMATEX& pcm) : format(pcm), mediaType(), duration(0) {
  mediaType.majortype = MEDIATYPE_Audio;
  mediaType.subtype = MEDIASUBTYPE_PCM;
  mediaType.bFixedSizeSamples = TRUE;
  mediaType.bTemporalCompression = FALSE;
  mediaType.lSampleSize = format.nBlockAlign;
  mediaType.formattype = FORMAT_WaveFormatEx;
  mediaType.cbFormat = sizeof(WAVEFORMATEX);
  mediaType.pbFormat = reinterpret_cast<BYTE*>(&format);
}

UpstreamPin::~UpstreamPin() = default;

HRESULT UpstreamPin::Create(const WAVEFORMATEX& pcm, UpstreamPin** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) UpstreamPin(pcm);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The lock is held through the whole negotiation, so other threads see either no connection or a
// finished one through the locked methods. Returns VFW_E_ALREADY_CONNECTED until Disconnect has
// cleared `peer`.
HRESULT UpstreamPin::ConnectTo(IPin* receivePin, const AllocatorRequest& request) {
  if (!receivePin) return E_POINTER;
  LockHolder holder(&lock);
  if (peer) return VFW_E_ALREADY_CONNECTED;
  RETURN_IF_FAILED(receivePin->ReceiveConnection(this, &mediaType));
  peer = receivePin;
  HRESULT result =
      receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.GetAddressOf()));
  if (SUCCEEDED(result)) result = SetUpAllocator(request);
  // The input pin has already accepted the connection at this point, so it must be told to let go
  // as well; clearing only this side would leave it connected to a pin that no longer knows it.
  if (FAILED(result)) {
    receivePin->Disconnect();
    peer.Reset();
    input.Reset();
    allocator.Reset();
  }
  return result;
}

// Called by ConnectTo with the lock held and `input` set. The member `allocator` is filled only at
// the end, so a failure on the way leaves it empty.
HRESULT UpstreamPin::SetUpAllocator(const AllocatorRequest& request) {
  Microsoft::WRL::ComPtr<IMemAllocator> chosen;
  // An input pin may decline to supply an allocator, which is no error here: the platform's own is
  // created instead, just as when the request does not prefer the pin's.
  if (!request.preferInputAllocator ||
      FAILED(input->GetAllocator(chosen.ReleaseAndGetAddressOf())) || !chosen) {
    RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IMemAllocator,
                                      reinterpret_cast<void**>(chosen.ReleaseAndGetAddressOf())));
  }
  ALLOCATOR_PROPERTIES wanted = {};
  wanted.cBuffers = request.buffers;
  // In the default 44.1 kHz 16-bit stereo format, a request of 0 becomes 1764 bytes.
  wanted.cbBuffer = request.bufferBytes > 0 ? request.bufferBytes : PcmBytes(format, 100000);
  wanted.cbAlign = 1;
  wanted.cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual = {};
  // The order matters: an allocator takes new properties only while decommitted, and GetBuffer
  // works only after Commit.
  RETURN_IF_FAILED(chosen->SetProperties(&wanted, &actual));
  // FALSE tells the input pin that the samples are not read-only.
  RETURN_IF_FAILED(input->NotifyAllocator(chosen.Get(), FALSE));
  if (request.commit) RETURN_IF_FAILED(chosen->Commit());
  allocator.Swap(chosen);
  return S_OK;
}

// Takes its own reference under the lock and calls the other pin outside it, so the pin stays
// alive and the lock is free during that call. If the input pin refuses, this side stays connected
// too. Returns S_FALSE when there was nothing to break.
HRESULT UpstreamPin::DisconnectBoth() {
  Microsoft::WRL::ComPtr<IPin> connected;
  {
    LockHolder holder(&lock);
    connected = peer;
  }
  if (!connected) return S_FALSE;
  RETURN_IF_FAILED(connected->Disconnect());
  return Disconnect();
}

void UpstreamPin::SetDuration(REFERENCE_TIME newDuration) {
  LockHolder holder(&lock);
  duration = newDuration;
}

SeekingRecord UpstreamPin::Seeking() {
  LockHolder holder(&lock);
  return seeking;
}

// The times are not needed here, since a stamped sample carries them itself. The HRESULT of
// Receive goes back unchanged to the feeder, which records it.
HRESULT UpstreamPin::Deliver(IMediaSample* sample, REFERENCE_TIME /*start*/,
                             REFERENCE_TIME /*stop*/) {
  IMemInputPin* connectedInput = input.Get();
  return connectedInput ? connectedInput->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT UpstreamPin::DeliverEndOfStream() {
  // The end of stream goes through IPin, not IMemInputPin, so the peer is used here. A local
  // reference keeps it alive while the call runs without the lock.
  Microsoft::WRL::ComPtr<IPin> connected;
  {
    LockHolder holder(&lock);
    connected = peer;
  }
  return connected ? connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}

// IUnknown -------------------------------------------------------------------

STDMETHODIMP UpstreamPin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is reached through both COM bases; answering it with the IPin one every time keeps
  // the object's identity pointer the same, as COM requires.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    *out = static_cast<IPin*>(this);
  } else if (IsEqualIID(iid, IID_IMediaSeeking)) {
    *out = static_cast<IMediaSeeking*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) UpstreamPin::AddRef() { return InterlockedIncrement(&refCount); }

STDMETHODIMP_(ULONG) UpstreamPin::Release() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) delete this;
  return count;
}

// IPin -----------------------------------------------------------------------

STDMETHODIMP UpstreamPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  // QueryAccept refuses with S_FALSE, which is a success code, so the test is against S_OK and not
  // FAILED. The caller's type serves only as a filter: ConnectTo offers the pin's own type, with
  // the default allocator request.
  if (type && QueryAccept(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  return ConnectTo(receivePin);
}

STDMETHODIMP UpstreamPin::ReceiveConnection(IPin* /*connector*/, const AM_MEDIA_TYPE* /*type*/) {
  return E_UNEXPECTED;  // an output pin is never the one connected to
}

// Clears this side only; DisconnectBoth also tells the input pin. A repeated call finds no peer
// and returns S_FALSE.
STDMETHODIMP UpstreamPin::Disconnect() {
  LockHolder holder(&lock);
  if (!peer) return S_FALSE;
  // Decommitting comes before the release because it makes a GetBuffer that is waiting for a free
  // sample return with an error.
  if (allocator) allocator->Decommit();
  allocator.Reset();
  input.Reset();
  peer.Reset();
  return S_OK;
}

STDMETHODIMP UpstreamPin::ConnectedTo(IPin** out) {
  if (!out) return E_POINTER;
  LockHolder holder(&lock);
  *out = peer.Get();
  if (!*out) return VFW_E_NOT_CONNECTED;
  (*out)->AddRef();
  return S_OK;
}

STDMETHODIMP UpstreamPin::ConnectionMediaType(AM_MEDIA_TYPE* out) {
  if (!out) return E_POINTER;
  LockHolder holder(&lock);
  if (!peer) {
    // An unconnected pin gives back an empty type, so a caller that frees its contents anyway
    // finds null pointers.
    ZeroMemory(out, sizeof(*out));
    return VFW_E_NOT_CONNECTED;
  }
  // The caller gets its own format block and must free it.
  return CopyMediaType(out, mediaType);
}

STDMETHODIMP UpstreamPin::QueryPinInfo(PIN_INFO* out) {
  if (!out) return E_POINTER;
  // Callers have to check pFilter for null before releasing it.
  out->pFilter = nullptr;
  out->dir = PINDIR_OUTPUT;
  lstrcpynW(out->achName, kPinName, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP UpstreamPin::QueryDirection(PIN_DIRECTION* out) {
  if (!out) return E_POINTER;
  *out = PINDIR_OUTPUT;
  return S_OK;
}

STDMETHODIMP UpstreamPin::QueryId(LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kPinName)));
  if (!*out) return E_OUTOFMEMORY;
  CopyMemory(*out, kPinName, sizeof(kPinName));
  return S_OK;
}

STDMETHODIMP UpstreamPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // A type without a format (GUID_NULL) passes on its major type and subtype alone. With a wave
  // format, only the PCMWAVEFORMAT part is compared, so cbSize plays no role and a block that ends
  // before it is accepted too. The length test comes before memcmp to keep the read inside the
  // caller's block.
  const bool same = IsEqualGUID(type->majortype, MEDIATYPE_Audio) &&
                    IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) &&
                    (IsEqualGUID(type->formattype, GUID_NULL) ||
                     (IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) &&
                      type->cbFormat >= sizeof(PCMWAVEFORMAT) && type->pbFormat &&
                      memcmp(type->pbFormat, &format, sizeof(PCMWAVEFORMAT)) == 0));
  return same ? S_OK : S_FALSE;
}

STDMETHODIMP UpstreamPin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) OneTypeEnumerator(this, mediaType, 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP UpstreamPin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) {
  return E_NOTIMPL;
}

// An output pin receives no stream control calls.
STDMETHODIMP UpstreamPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP UpstreamPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP UpstreamPin::EndFlush() { return E_UNEXPECTED; }
STDMETHODIMP UpstreamPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
  return E_UNEXPECTED;
}

// IMediaSeeking --------------------------------------------------------------

namespace {
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// False for null as well; callers that report null as E_POINTER test it first.
bool IsMediaTime(const GUID* format) {
  return format && IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME);
}
}  // namespace

STDMETHODIMP UpstreamPin::GetCapabilities(DWORD* out) {
  if (!out) return E_POINTER;
  *out = kCapabilities;
  return S_OK;
}

STDMETHODIMP UpstreamPin::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  const DWORD asked = *capabilities;
  *capabilities &= kCapabilities;
  // Asking only for supported bits gives S_OK, a mix gives S_FALSE with the supported ones left in
  // place, and only unsupported bits give E_FAIL. Asking for nothing counts as S_OK.
  if (*capabilities == asked) return S_OK;
  return *capabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP UpstreamPin::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return IsMediaTime(format) ? S_OK : S_FALSE;
}

STDMETHODIMP UpstreamPin::QueryPreferredFormat(GUID* out) {
  if (!out) return E_POINTER;
  *out = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP UpstreamPin::GetTimeFormat(GUID* out) { return QueryPreferredFormat(out); }

STDMETHODIMP UpstreamPin::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return IsMediaTime(format) ? S_OK : S_FALSE;
}

STDMETHODIMP UpstreamPin::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  // Media time is already in use, so accepting it changes no state.
  return IsMediaTime(format) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP UpstreamPin::GetDuration(LONGLONG* out) {
  if (!out) return E_POINTER;
  LockHolder holder(&lock);
  *out = duration;
  return S_OK;
}

STDMETHODIMP UpstreamPin::GetStopPosition(LONGLONG* out) {
  if (!out) return E_POINTER;
  // Until the first SetPositions the stop is the end of the stream, as set by SetDuration; from
  // then on it is the recorded one. GetPositions follows the same rule.
  LockHolder holder(&lock);
  *out = seeking.setPositionsCalls ? seeking.stop : duration;
  return S_OK;
}

STDMETHODIMP UpstreamPin::GetCurrentPosition(LONGLONG* out) {
  if (!out) return E_POINTER;
  LockHolder holder(&lock);
  *out = seeking.current;
  return S_OK;
}

STDMETHODIMP UpstreamPin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                            LONGLONG source, const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  // A null format means the current one, which is media time.
  if ((targetFormat && !IsMediaTime(targetFormat)) ||
      (sourceFormat && !IsMediaTime(sourceFormat))) {
    return E_INVALIDARG;
  }
  *target = source;
  return S_OK;
}

STDMETHODIMP UpstreamPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                       DWORD stopFlags) {
  LockHolder holder(&lock);
  // Counts each call that arrives, including one whose flags leave both positions alone.
  ++seeking.setPositionsCalls;
  // The mask keeps only the positioning mode, so modifier flags do not count as a request to move.
  // A pointer is required only for a position that is to change.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
    if (!current) return E_POINTER;
    seeking.current = *current;
  }
  if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
    if (!stop) return E_POINTER;
    seeking.stop = *stop;
  }
  return S_OK;
}

STDMETHODIMP UpstreamPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  LockHolder holder(&lock);
  if (current) *current = seeking.current;
  if (stop) *stop = seeking.setPositionsCalls ? seeking.stop : duration;
  return S_OK;
}

STDMETHODIMP UpstreamPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  LockHolder holder(&lock);
  // Either pointer may be null when the caller wants just one end.
  if (earliest) *earliest = 0;
  if (latest) *latest = duration;
  return S_OK;
}

STDMETHODIMP UpstreamPin::SetRate(double rate) {
  // Zero is refused, while negative rates are recorded like others.
  if (rate == 0.0) return E_INVALIDARG;
  LockHolder holder(&lock);
  seeking.rate = rate;
  return S_OK;
}

STDMETHODIMP UpstreamPin::GetRate(double* out) {
  if (!out) return E_POINTER;
  LockHolder holder(&lock);
  *out = seeking.rate;
  return S_OK;
}

STDMETHODIMP UpstreamPin::GetPreroll(LONGLONG* out) {
  if (!out) return E_POINTER;
  *out = 0;
  return S_OK;
}

}  // namespace tacemo::tools
