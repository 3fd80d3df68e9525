#include "renderer/silent_audio_renderer.h"

#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "renderer/renderer_pin.h"

namespace tacemo {

const wchar_t kSilentAudioRendererName[] = L"Velostra Tacemo";

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

// One sample period of the format, rounded up to 100 ns; 0 when the type
// carries no rate.
REFERENCE_TIME FrameLength(const AM_MEDIA_TYPE* type) {
  if (!type || !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
      type->cbFormat < sizeof(WAVEFORMATEX)) {
    return 0;
  }
  const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)->nSamplesPerSec;
  if (rate == 0) return 0;
  return (kUnitsPerSecond + rate - 1) / rate;
}

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// The registered pin name is "Input"; the pin itself answers to "In".
const REGFILTERPINS kInputPins[] = {{const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE,
                                     &GUID_NULL, nullptr, 1, kInputTypes}};

}  // namespace

const FilterSetupInfo SilentAudioRendererSetup = {&CLSID_VelostraTacemo, kSilentAudioRendererName,
                                                  MERIT_NORMAL, 1, kInputPins};

SilentAudioRenderer::SilentAudioRenderer(IUnknown* outer, HRESULT* result, Recording recording)
    : ClockedRenderer(CLSID_VelostraTacemo, nullptr, outer, result),
      recording(recording == Recording::kOn),
      streamClock(Scheduler()) {}

HRESULT STDMETHODCALLTYPE SilentAudioRenderer::InnerQueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IBasicAudio)) {
    return HandOutInterface(static_cast<IBasicAudio*>(this), out);
  }
  if (IsEqualIID(iid, IID_IAMAudioRendererStats)) {
    return HandOutInterface(static_cast<IAMAudioRendererStats*>(this), out);
  }
  if (IsEqualIID(iid, IID_ITacemoRendererStats)) {
    return HandOutInterface(static_cast<ITacemoRendererStats*>(this), out);
  }
  return ClockedRenderer::InnerQueryInterface(iid, out);
}

HRESULT SilentAudioRenderer::ConsumeSample(IMediaSample* sample) {
  if (!recording) return S_OK;
  // The data is never read; its length is recorded, as far as the buffer
  // reaches: an upstream's length may claim more.
  const LONG length = sample->GetActualDataLength();
  const LONG size = sample->GetSize();
  statistics.NoteRendered(length < size ? length : size);
  return S_OK;
}

HRESULT SilentAudioRenderer::AcceptsMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio)) return S_FALSE;
  return IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ? S_OK : S_FALSE;
}

const AM_SAMPLE2_PROPERTIES& SilentAudioRenderer::AdmittedProperties() const {
  // Unlocked: the pin's receive checks filled them under lock on this thread,
  // which alone writes them, one sample at a time, so they are this sample's.
  return ExistingPin()->sampleProps;
}

HRESULT SilentAudioRenderer::AdmitSample(IMediaSample* sample) {
  if (!recording) return ClockedRenderer::AdmitSample(sample);
  // The arrival is timed before the sample is held, from when on its due
  // time may come. A sample that races a transition to or from Running is
  // judged either way.
  SampleArrival arrival;
  if (StateWithoutLock() == State_Running) arrival.onClock = streamClock.Now(&arrival.streamTime);
  const HRESULT admitted = ClockedRenderer::AdmitSample(sample);
  // Refused by the clock: it passed the pin's checks, and is counted.
  const bool unscheduled = admitted == VFW_E_SAMPLE_REJECTED;
  if (admitted != S_OK && !unscheduled) return admitted;
  const AM_SAMPLE2_PROPERTIES& properties = AdmittedProperties();
  arrival.hasStart = (properties.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  arrival.hasStop = arrival.hasStart && (properties.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  arrival.start = arrival.hasStart ? properties.tStart : 0;
  arrival.stop = arrival.hasStop ? properties.tStop : arrival.start;
  arrival.discontinuity = (properties.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  arrival.typeChanged = (properties.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
  statistics.NoteArrival(arrival);
  if (unscheduled) statistics.NoteUnscheduled();
  return admitted;
}

HRESULT SilentAudioRenderer::ReceiveSample(IMediaSample* sample) {
  const HRESULT result = ClockedRenderer::ReceiveSample(sample);
  if (!recording) return result;
  // Released as the call returns upstream. Asked for every sample, just
  // after it fired an advise, the platform's system clock took 12 to 17 us
  // a reading, and 64 renderers on one clock fell 90 ms behind.
  REFERENCE_TIME now = 0;
  const bool onClock = statistics.WantsReleaseTime() && streamClock.Now(&now);
  statistics.NoteReleased(onClock, now);
  return result;
}

HRESULT SilentAudioRenderer::OnActivate() {
  statistics.Restart();  // leaving Stopped
  return ClockedRenderer::OnActivate();
}

HRESULT SilentAudioRenderer::OnMediaTypeSet(const AM_MEDIA_TYPE* type) {
  statistics.SetFrameLength(FrameLength(type));
  return ClockedRenderer::OnMediaTypeSet(type);
}

HRESULT SilentAudioRenderer::OnBeginFlush() {
  statistics.NoteFlush();
  return ClockedRenderer::OnBeginFlush();
}

void SilentAudioRenderer::OnCompletePosted() {
  if (!recording) return;
  // The timer's thread holds no filterLock: neither the filter's clock nor
  // its stream start may be read here.
  const Microsoft::WRL::ComPtr<IReferenceClock> current = PinClock();
  REFERENCE_TIME now = 0;
  const bool onClock = current && SUCCEEDED(current->GetTime(&now));
  statistics.NoteComplete(onClock, now - RunningStreamStart());
}

STDMETHODIMP SilentAudioRenderer::GetStatParam(DWORD param, DWORD* value1, DWORD* value2) {
  return statistics.GetStatParam(param, value1, value2);
}

STDMETHODIMP SilentAudioRenderer::GetStats(TACEMO_RENDERER_STATS* stats) {
  return statistics.GetStats(stats);
}

InnerUnknown* SilentAudioRenderer::Create(IUnknown* outer, HRESULT* result) {
  auto* renderer = new (std::nothrow) SilentAudioRenderer(outer, result);
  if (!renderer && result) *result = E_OUTOFMEMORY;
  return renderer;
}

}  // namespace tacemo
