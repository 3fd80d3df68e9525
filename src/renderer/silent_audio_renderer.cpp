#include "renderer/silent_audio_renderer.h"

#include <uuids.h>

#include <new>

#include "renderer/renderer_pin.h"

namespace tacemo {

const wchar_t kSilentAudioRendererName[] = L"Velostra Tacemo";

namespace {

LONGLONG PerformanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

LONGLONG PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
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
      clockTimes(PerformanceFrequency()) {}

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
  // The data is never read; its length is recorded.
  if (recording) statistics.NoteRendered(sample->GetActualDataLength());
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
  if (StateWithoutLock() == State_Running) {
    const LONG clockNumber = ClockNumber();
    const LONGLONG before = PerformanceCounter();
    REFERENCE_TIME clockTime = 0;
    if (!clockTimes.WantsReading(clockNumber, before) &&
        clockTimes.Extrapolate(clockNumber, before, &clockTime)) {
      arrival.onClock = true;
    } else {
      arrival.onClock = SUCCEEDED(GetClockTime(&clockTime));
      if (arrival.onClock) {
        clockTimes.NoteReading(clockNumber, clockTime, before, PerformanceCounter());
      }
    }
    arrival.streamTime = clockTime - StreamStartWithoutLock();
  }
  const HRESULT admitted = ClockedRenderer::AdmitSample(sample);
  if (admitted != S_OK) return admitted;
  const AM_SAMPLE2_PROPERTIES& properties = AdmittedProperties();
  arrival.hasStart = (properties.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  arrival.hasStop = arrival.hasStart && (properties.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  arrival.start = arrival.hasStart ? properties.tStart : 0;
  arrival.stop = arrival.hasStop ? properties.tStop : arrival.start;
  arrival.discontinuity = (properties.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  arrival.typeChanged = (properties.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
  statistics.NoteArrival(arrival);
  return S_OK;
}

HRESULT SilentAudioRenderer::ReceiveSample(IMediaSample* sample) {
  const HRESULT result = ClockedRenderer::ReceiveSample(sample);
  if (!recording) return result;
  // Released as the call returns upstream. Asked for every sample, just
  // after it fired an advise, the platform's system clock took 12 to 17 us
  // a reading, and 64 renderers on one clock fell 90 ms behind.
  REFERENCE_TIME now = 0;
  bool onClock = false;
  if (statistics.WantsReleaseTime()) {
    onClock = clockTimes.Extrapolate(ClockNumber(), PerformanceCounter(), &now) ||
              SUCCEEDED(GetClockTime(&now));
    now -= StreamStartWithoutLock();
  }
  statistics.NoteReleased(onClock, now);
  return result;
}

HRESULT SilentAudioRenderer::OnActivate() {
  statistics.Restart();  // leaving Stopped
  return ClockedRenderer::OnActivate();
}

HRESULT SilentAudioRenderer::OnBeginFlush() {
  statistics.NoteFlush();
  return ClockedRenderer::OnBeginFlush();
}

void SilentAudioRenderer::OnCompletePosted() {
  if (!recording) return;
  // The timer's thread holds no filterLock: neither the filter's clock nor
  // its stream start may be read here.
  const Microsoft::WRL::ComPtr<IReferenceClock> current = ReferenceClock();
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
