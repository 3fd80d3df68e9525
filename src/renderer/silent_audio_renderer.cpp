#include "renderer/silent_audio_renderer.h"

#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "media/media_type_record.h"
#include "media/stamp_continuity.h"
#include "renderer/renderer_pin.h"

namespace tacemo {

const wchar_t kSilentAudioRendererName[] = L"Velostra Tacemo";

namespace {

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// The registered pin name is "Input"; the pin itself answers to "In".
const REGFILTERPINS kInputPins[] = {{const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE,
                                     &GUID_NULL, nullptr, 1, kInputTypes}};

}  // namespace

const FilterSetupInfo SilentAudioRendererSetup = {&CLSID_VelostraTacemo, kSilentAudioRendererName,
                                                  MERIT_NORMAL, 1, kInputPins};

SilentAudioRenderer::SilentAudioRenderer(IUnknown* outer, HRESULT* result, Recording recording,
                                         REFCLSID classId)
    : ClockedRenderer(classId, outer, result),
      recording(recording == Recording::kOn),
      streamClock(Scheduler()),
      outcome(Outcome::kRefused),
      arrivalOnClock(false),
      arrivalTime(0) {}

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
  if (IsEqualIID(iid, IID_ITacemoRendererObserve)) {
    return HandOutInterface(static_cast<ITacemoRendererObserve*>(this), out);
  }
  return ClockedRenderer::InnerQueryInterface(iid, out);
}

HRESULT SilentAudioRenderer::ConsumeSample(IMediaSample* sample) {
  outcome = Outcome::kRendered;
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
  return ReceivedProperties();
}

HRESULT SilentAudioRenderer::NoteAdmission(HRESULT admitted) {
  if (admitted == S_OK) outcome = Outcome::kAdmitted;
  if (admitted == VFW_E_SAMPLE_REJECTED) outcome = Outcome::kUnscheduled;
  return admitted;
}

HRESULT SilentAudioRenderer::AdmitSample(IMediaSample* sample) {
  // The arrival is timed before the sample is held, from when on its due
  // time may come. A sample that races a transition to or from Running is
  // judged either way.
  SampleArrival arrival;
  const bool wanted = recording || observers.IsSet();
  if (wanted && StateWithoutLock() == State_Running) {
    arrival.onClock = streamClock.Now(&arrival.streamTime);
  }
  arrivalOnClock = arrival.onClock;
  arrivalTime = arrival.streamTime;
  const HRESULT admitted = NoteAdmission(ClockedRenderer::AdmitSample(sample));
  if (!recording) return admitted;
  // Refused by the clock: it passed the pin's checks, and is counted.
  const bool unscheduled = admitted == VFW_E_SAMPLE_REJECTED;
  if (admitted != S_OK && !unscheduled) return admitted;
  const AM_SAMPLE2_PROPERTIES& properties = AdmittedProperties();
  arrival.hasStart = (properties.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  arrival.hasStop = arrival.hasStart && (properties.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  arrival.start = arrival.hasStart ? properties.tStart : 0;
  arrival.stop = arrival.hasStop ? properties.tStop : arrival.start;
  // As far as the buffer reaches, as bytesConsumed counts it.
  const LONG length = sample->GetActualDataLength();
  const LONG size = sample->GetSize();
  arrival.bytes = length < size ? length : size;
  arrival.discontinuity = (properties.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  arrival.typeChanged = (properties.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
  statistics.NoteArrival(arrival);
  if (unscheduled) statistics.NoteUnscheduled();
  return admitted;
}

HRESULT SilentAudioRenderer::ReceiveSample(IMediaSample* sample) {
  outcome = Outcome::kRefused;
  const HRESULT result = ClockedRenderer::ReceiveSample(sample);
  // Read once the locks are left and before the sample goes back upstream;
  // without an observer, this load is all the receive path pays for one.
  const bool observed = observers.IsSet();
  if (!recording && !observed) return result;
  // Released as the call returns upstream. Asked for every sample, just
  // after it fired an advise, the platform's system clock took 12 to 17 us
  // a reading, and 64 renderers on one clock fell 90 ms behind: read only
  // when the statistics or an observer want it.
  const bool wanted = recording && statistics.WantsReleaseTime();
  REFERENCE_TIME now = 0;
  const bool onClock = (wanted || observed) && streamClock.Now(&now);
  if (recording) statistics.NoteReleased(wanted && onClock, now);
  if (observed) NotifyReceived(sample, onClock, now);
  return result;
}

void SilentAudioRenderer::NotifyReceived(IMediaSample* sample, bool onClock, REFERENCE_TIME now) {
  // Refused by the pin's checks, the properties may be an earlier sample's.
  if (outcome == Outcome::kRefused) return;
  const ObserverGate::Call call(&observers);
  ITacemoSampleObserver* const observer = call.Observer();
  if (!observer) return;  // cleared meanwhile
  // This thread wrote them, and the pin's copy of a sample's type lives until
  // the next receive: both are still this sample's.
  const AM_SAMPLE2_PROPERTIES& properties = AdmittedProperties();
  const DWORD flags = properties.dwSampleFlags;
  // The type was applied at admission, whatever became of the sample.
  if ((flags & AM_SAMPLE_TYPECHANGED) && properties.pMediaType) {
    observer->OnMediaTypeChanged(properties.pMediaType);
  }
  if (outcome == Outcome::kAdmitted) return;  // abandoned by a stop or a flush

  TACEMO_SAMPLE_INFO info = {};
  info.size = sizeof(info);
  if (flags & AM_SAMPLE_TIMEVALID) {
    info.flags |= TACEMO_SAMPLE_TIME_VALID;
    info.start = properties.tStart;
    if (flags & AM_SAMPLE_STOPVALID) {
      info.flags |= TACEMO_SAMPLE_STOP_VALID;
      info.stop = properties.tStop;
    }
  }
  if (flags & AM_SAMPLE_DATADISCONTINUITY) info.flags |= TACEMO_SAMPLE_DISCONTINUITY;
  if (flags & AM_SAMPLE_TYPECHANGED) info.flags |= TACEMO_SAMPLE_TYPE_CHANGED;
  if (flags & AM_SAMPLE_PREROLL) info.flags |= TACEMO_SAMPLE_PREROLL;
  if (onClock) {
    info.releaseTime = now;
  } else {
    info.flags |= TACEMO_SAMPLE_NO_CLOCK;
  }
  if (arrivalOnClock) {
    info.flags |= TACEMO_SAMPLE_ARRIVAL_VALID;
    info.arrivalTime = arrivalTime;
  }
  // As far as the buffer reaches, as the statistics count it.
  BYTE* bytes = nullptr;
  if (SUCCEEDED(sample->GetPointer(&bytes)) && bytes) {
    const LONG length = sample->GetActualDataLength();
    const LONG size = sample->GetSize();
    info.length = length < size ? length : size;
    if (info.length < 0) info.length = 0;
    info.data = bytes;
  }
  if (outcome == Outcome::kUnscheduled) {
    observer->OnUnscheduledSample(&info);
    return;
  }
  observer->OnSample(&info);
}

HRESULT SilentAudioRenderer::OnActivate() {
  statistics.Restart();  // leaving Stopped
  return ClockedRenderer::OnActivate();
}

HRESULT SilentAudioRenderer::OnMediaTypeSet(const AM_MEDIA_TYPE* type) {
  statistics.SetRate(StampRate(type));
  return ClockedRenderer::OnMediaTypeSet(type);
}

void SilentAudioRenderer::OnNewSegment() { statistics.NoteNewSegment(); }

HRESULT SilentAudioRenderer::OnBeginFlush() {
  statistics.NoteFlush();
  return ClockedRenderer::OnBeginFlush();
}

void SilentAudioRenderer::AfterConnection() {
  if (!observers.IsSet()) return;
  RendererPin* pin = ExistingPin();  // the connection came through it
  AM_MEDIA_TYPE type = {};
  if (!pin || FAILED(pin->AsPin()->ConnectionMediaType(&type))) return;
  {
    const ObserverGate::Call call(&observers);
    if (call.Observer()) call.Observer()->OnMediaTypeChanged(&type);
  }
  ReleaseMediaTypeContents(&type);
}

void SilentAudioRenderer::AfterEndOfStream() {
  if (!observers.IsSet()) return;
  const ObserverGate::Call call(&observers);
  if (call.Observer()) call.Observer()->OnEndOfStream();
}

void SilentAudioRenderer::AfterBeginFlush() {
  if (!observers.IsSet()) return;
  const ObserverGate::Call call(&observers);
  if (call.Observer()) call.Observer()->OnFlush();
}

void SilentAudioRenderer::OnCompletePosted() {
  if (!recording) return;
  // The timer's thread holds no filterLock: neither the filter's clock nor
  // its stream start may be read here. Read without a hold, which would be
  // released under rendererLock.
  REFERENCE_TIME now = 0;
  const bool onClock = SUCCEEDED(Scheduler()->ReadClock(&now));
  statistics.NoteComplete(onClock, now - RunningStreamStart());
}

STDMETHODIMP SilentAudioRenderer::GetStatParam(DWORD param, DWORD* value1, DWORD* value2) {
  return statistics.GetStatParam(param, value1, value2);
}

STDMETHODIMP SilentAudioRenderer::GetStats(TACEMO_RENDERER_STATS* stats) {
  return statistics.GetStats(stats);
}

STDMETHODIMP SilentAudioRenderer::SetObserver(ITacemoSampleObserver* observer) {
  observers.Set(observer);
  // Set once the graph is built, as is natural, it learns the connection's
  // type as one set before the connection does.
  if (observer) AfterConnection();
  return S_OK;
}

InnerUnknown* SilentAudioRenderer::Create(IUnknown* outer, HRESULT* result) {
  auto* renderer = new (std::nothrow) SilentAudioRenderer(outer, result);
  if (!renderer && result) *result = E_OUTOFMEMORY;
  return renderer;
}

}  // namespace tacemo
