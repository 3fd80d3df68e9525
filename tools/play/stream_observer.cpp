/*
 * Relays the renderer's calls to the sinks under one lock. Two things are added on the way:
 * samples get a running index and, where it can be known, their lateness, and a type repeated
 * before the first sample is dropped.
 */
#include "stream_observer.h"

namespace tacemo::play {

STDMETHODIMP StreamObserver::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITacemoSampleObserver)) {
    *out = static_cast<ITacemoSampleObserver*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP StreamObserver::OnSample(const TACEMO_SAMPLE_INFO* sample) {
  LockHolder holder(&lock);
  SampleView view{sample, rendered++, std::nullopt};
  const DWORD timedArrival = TACEMO_SAMPLE_ARRIVAL_VALID | TACEMO_SAMPLE_TIME_VALID;
  // Both times must be valid, and the caller's structure at least as large as the one compiled
  // here, before arrivalTime is read. An arrival at 1,200,000 for a start of 1,000,000 gives
  // 200,000, or 20 ms late.
  if ((sample->flags & timedArrival) == timedArrival && sample->size >= sizeof(*sample)) {
    view.arrivalLate = sample->arrivalTime - sample->start;
  }
  for (SampleSink* sink : sinks) sink->OnSample(view);
  return S_OK;
}

STDMETHODIMP StreamObserver::OnMediaTypeChanged(const AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
  if (rendered == 0) {
    // The structure only points to its format block, so the three GUIDs and the block's bytes are
    // copied into one key to compare. The stored key starts empty, so the first type passes.
    std::vector<BYTE> key(reinterpret_cast<const BYTE*>(&type->majortype),
                          reinterpret_cast<const BYTE*>(&type->majortype + 1));
    key.insert(key.end(), reinterpret_cast<const BYTE*>(&type->subtype),
               reinterpret_cast<const BYTE*>(&type->subtype + 1));
    key.insert(key.end(), reinterpret_cast<const BYTE*>(&type->formattype),
               reinterpret_cast<const BYTE*>(&type->formattype + 1));
    if (type->pbFormat != nullptr)
      key.insert(key.end(), type->pbFormat, type->pbFormat + type->cbFormat);
    if (key == typeBeforeSamples) return S_OK;
    typeBeforeSamples = std::move(key);
  }
  for (SampleSink* sink : sinks) sink->OnType(*type);
  return S_OK;
}

STDMETHODIMP StreamObserver::OnEndOfStream() {
  LockHolder holder(&lock);
  for (SampleSink* sink : sinks) sink->OnEndOfStream();
  return S_OK;
}

STDMETHODIMP StreamObserver::OnFlush() {
  LockHolder holder(&lock);
  for (SampleSink* sink : sinks) sink->OnFlush();
  return S_OK;
}

STDMETHODIMP StreamObserver::OnUnscheduledSample(const TACEMO_SAMPLE_INFO* sample) {
  LockHolder holder(&lock);
  for (SampleSink* sink : sinks) sink->OnUnscheduled(*sample);
  return S_OK;
}

}  // namespace tacemo::play
