#include "stream_observer.h"

namespace tacemo::play {

StreamObserver::StreamObserver(ITacemoRendererStats* statistics, bool wantArrivals)
    : statistics(wantArrivals ? statistics : nullptr) {}

STDMETHODIMP StreamObserver::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITacemoSampleObserver)) {
    *out = static_cast<ITacemoSampleObserver*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

std::optional<REFERENCE_TIME> StreamObserver::ArrivalLateness() {
  if (!statistics) return std::nullopt;
  TACEMO_RENDERER_STATS stats = {};
  stats.size = sizeof(stats);
  if (FAILED(statistics->GetStats(&stats))) return std::nullopt;
  // The counts restart when the graph leaves Stopped (a new pass), and every
  // sample is received before it is rendered.
  if (stats.samplesReceived <= received || stats.lateArrivals < lateArrivals) {
    lateArrivals = 0;
    lateArrivalTotal = 0;
  }
  received = stats.samplesReceived;
  const bool late = stats.lateArrivals > lateArrivals;
  const REFERENCE_TIME by = stats.lateArrivalTotal - lateArrivalTotal;
  lateArrivals = stats.lateArrivals;
  lateArrivalTotal = stats.lateArrivalTotal;
  if (!late) return std::nullopt;
  return by;
}

STDMETHODIMP StreamObserver::OnSample(const TACEMO_SAMPLE_INFO* sample) {
  LockHolder holder(&lock);
  SampleView view{sample, rendered++, std::nullopt};
  if (!(sample->flags & TACEMO_SAMPLE_NO_CLOCK)) view.arrivalLate = ArrivalLateness();
  for (SampleSink* sink : sinks) sink->OnSample(view);
  return S_OK;
}

STDMETHODIMP StreamObserver::OnMediaTypeChanged(const AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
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
