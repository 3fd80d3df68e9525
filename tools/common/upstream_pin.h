#pragma once

#include <windows.h>

#include <mmreg.h>
#include <strmif.h>

#include <wrl/client.h>

#include "object/critical_lock.h"
#include "sample_feeder.h"

namespace tacemo::tools {

// A PCM format: 44.1 kHz, 16-bit stereo unless asked otherwise.
WAVEFORMATEX PcmFormat(DWORD samplesPerSec = 44100, WORD channels = 2, WORD bitsPerSample = 16);

// Bytes of `duration` (100 ns units) of audio in `format`, in whole frames.
long PcmBytes(const WAVEFORMATEX& format, REFERENCE_TIME duration);

// How the upstream pin sets up the allocator once connected.
struct AllocatorRequest {
  long buffers = 4;
  long bufferBytes = 0;              // 0: 10 ms of the format
  bool preferInputAllocator = true;  // the input pin's GetAllocator before a new one
  bool commit = true;                // commit it after NotifyAllocator
};

// What IMediaSeeking calls reached the pin, for tests of the pass-through.
struct SeekingRecord {
  LONG setPositionsCalls = 0;
  LONGLONG current = 0;  // as last set
  LONGLONG stop = 0;
  double rate = 1.0;
};

// The output pin of a test upstream filter: offers one PCM media type,
// connects by calling the input pin's ReceiveConnection, takes samples from
// the platform's allocator (CLSID_MemoryAllocator, or the one the input pin
// hands out) and passes them to IMemInputPin::Receive. It answers
// IMediaSeeking in media time with a fixed duration, recording what it is
// asked, so that a renderer's seeking pass-through has a peer.
//
// A COM object of its own with an interlocked count, never aggregated, with no
// filter: QueryPinInfo names none. Create gives one reference.
//
// Threads: connection and seeking calls from any thread (under `lock`);
// Deliver and DeliverEndOfStream from the one streaming thread, while the
// connection stands.
class UpstreamPin final : public IPin, public IMediaSeeking, public SampleSink {
 public:
  static HRESULT Create(const WAVEFORMATEX& format, UpstreamPin** out);

  // Connects to `input` with the pin's PCM type and sets up the allocator.
  HRESULT ConnectTo(IPin* input, const AllocatorRequest& request = AllocatorRequest());
  // Breaks the connection on both sides (the input pin first).
  HRESULT DisconnectBoth();

  // While connected; no reference is handed out.
  IMemInputPin* Input() const { return input.Get(); }
  IMemAllocator* Allocator() const { return allocator.Get(); }
  const AM_MEDIA_TYPE& MediaType() const { return mediaType; }

  void SetDuration(REFERENCE_TIME newDuration);
  SeekingRecord Seeking();

  // SampleSink: Receive and EndOfStream on the connected input pin.
  HRESULT Deliver(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop) override;
  HRESULT DeliverEndOfStream() override;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** out) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* out) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* out) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* out) override;
  STDMETHODIMP QueryId(LPWSTR* out) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMediaSeeking, in TIME_FORMAT_MEDIA_TIME only
  STDMETHODIMP GetCapabilities(DWORD* out) override;
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* out) override;
  STDMETHODIMP GetTimeFormat(GUID* out) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* out) override;
  STDMETHODIMP GetStopPosition(LONGLONG* out) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* out) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* out) override;
  STDMETHODIMP GetPreroll(LONGLONG* out) override;

 private:
  explicit UpstreamPin(const WAVEFORMATEX& format);
  ~UpstreamPin();

  HRESULT SetUpAllocator(const AllocatorRequest& request);

  volatile LONG refCount = 1;
  WAVEFORMATEX format;
  AM_MEDIA_TYPE mediaType;  // pbFormat points at `format`
  CriticalLock lock;
  // Set while connecting, cleared by Disconnect; read without the lock by the
  // streaming thread, which runs only while the connection stands.
  Microsoft::WRL::ComPtr<IPin> peer GUARDED_BY(lock);
  Microsoft::WRL::ComPtr<IMemInputPin> input;
  Microsoft::WRL::ComPtr<IMemAllocator> allocator;
  REFERENCE_TIME duration GUARDED_BY(lock);
  SeekingRecord seeking GUARDED_BY(lock);
};

// Copies `source` into `target`, the format block into new task memory.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source);
// Frees what CopyMediaType allocated (the format block and pUnk), not `type`.
void FreeMediaTypeContents(AM_MEDIA_TYPE* type);

}  // namespace tacemo::tools
