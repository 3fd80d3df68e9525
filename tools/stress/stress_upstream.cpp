// The upstream thread's operations: samples of every kind of time stamp,
// media type changes, ReceiveMultiple, end of stream and the settle's script.
#include <climits>

#include "stress_rig.h"
#include "stress_rig_shared.h"

namespace tacemo::stress {

using Microsoft::WRL::ComPtr;

// A flush, a seek or a stop ends the stream the upstream was sending; like a
// source, it starts over (at the seek's position, or where it was).
void StressRig::NoticeNewStream() {
  const LONG generation = streamGeneration;
  const LONG seek = seekGeneration;
  if (generation == seenGeneration && seek == seenSeek) return;
  seenGeneration = generation;
  endOfStreamSent = false;
  InterlockedExchange(&endOfStreamAcceptedMs, 0);
  if (seek != seenSeek) {
    seenSeek = seek;
    const LONGLONG target = seekTarget;
    upstreamJournal.Begin("NewSegment(%lld) after a seek", target);
    const HRESULT result = inputPin->NewSegment(target, 600 * 1000 * kMs, 1.0);
    upstreamJournal.End(result);
    if (result != S_OK) Unexpected(&upstreamJournal, result);
  }
}

void StressRig::UpstreamOperation() {
  NoticeNewStream();
  enum { kSample, kMultiple, kEndOfStream, kLastSample, kSegment, kIdle, kKinds };
  // After end of stream a source sends nothing more until a flush or a stop;
  // now and then this one does, and the renderer must refuse it.
  static const ULONG kWeights[kKinds] = {66, 6, 7, 3, 3, 5};
  static const ULONG kCalmWeights[kKinds] = {66, 6, 3, 10, 2, 5};
  static const ULONG kWeightsAfterEnd[kKinds] = {3, 1, 2, 0, 1, 40};
  // In a calm round it keeps to the rules, so the stream's end is the timer's.
  static const ULONG kCalmWeightsAfterEnd[kKinds] = {0, 0, 1, 0, 1, 40};
  const ULONG* weights = calmRound ? (endOfStreamSent ? kCalmWeightsAfterEnd : kCalmWeights)
                                   : (endOfStreamSent ? kWeightsAfterEnd : kWeights);
  const ULONG kind = upstreamRandom.Pick(weights, kKinds);
  switch (kind) {
    case kSample: {
      const REFERENCE_TIME length = upstreamRandom.Between(1, 20) * kMs;
      const int timesKind = static_cast<int>(upstreamRandom.Pick(kTimesWeights, kTimesKinds));
      const int typeKind = static_cast<int>(upstreamRandom.Pick(kTypeWeights, kTypeKinds));
      const LONGLONG position = streamPosition;
      DeliverOne(position, position + length, timesKind, typeKind, upstreamRandom.Percent(5),
                 "Receive");
      break;
    }
    case kMultiple:
      DoReceiveMultiple();
      break;
    case kEndOfStream:
      DoEndOfStream();
      break;
    case kLastSample: {
      // A long last sample: its end of stream falls due well after the sample
      // was taken, so the renderer arms its timer, and the timer's
      // EC_COMPLETE races with everything the other threads do.
      const REFERENCE_TIME length = upstreamRandom.Between(60, 250) * kMs;
      // From the stream's present time at the latest, as a source that
      // skipped a gap sends it, so that the stop time lies ahead.
      LONGLONG position = streamPosition;
      if (IReferenceClock* clock = runClock) {
        const LONGLONG present = ClockNow(clock) - runStart;
        if (present > position) position = present;
      }
      if (SUCCEEDED(DeliverOne(position, position + length, kTimesNormal, kTypeSame, false,
                               "Receive last"))) {
        DoEndOfStream();
      }
      break;
    }
    case kSegment: {
      const LONGLONG position = streamPosition;
      upstreamJournal.Begin("NewSegment(%lld)", position);
      const HRESULT result = inputPin->NewSegment(position, 600 * 1000 * kMs, 1.0);
      upstreamJournal.End(result);
      if (result != S_OK) Unexpected(&upstreamJournal, result);
      break;
    }
    default: {
      const DWORD ms = upstreamRandom.Below(5);
      upstreamJournal.Begin("Sleep(%lu)", ms);
      Sleep(ms);
      upstreamJournal.End(S_OK);
      break;
    }
  }
  Count();
}

HRESULT StressRig::DeliverOne(REFERENCE_TIME start, REFERENCE_TIME stop, int timesKind,
                              int typeKind, bool discontinuity, const char* what) {
  REFERENCE_TIME sampleStart = start;
  REFERENCE_TIME sampleStop = stop;
  switch (timesKind) {
    case kTimesOverlapping:
      sampleStart = start - (stop - start) / 2 - kMs;
      break;
    case kTimesInverted:
      sampleStart = stop;
      sampleStop = start;
      break;
    case kTimesEqual:
      sampleStop = start;
      break;
    case kTimesFarPast:
      sampleStart = start - 100LL * 24 * 3600 * 1000 * kMs;  // a hundred days back
      sampleStop = sampleStart + (stop - start);
      break;
    case kTimesFarFuture:
      sampleStart = start + 100LL * 24 * 3600 * 1000 * kMs;
      sampleStop = sampleStart + (stop - start);
      break;
    case kTimesExtreme:
      sampleStart = upstreamRandom.Percent(50) ? LLONG_MIN : LLONG_MAX - 1;
      sampleStop = upstreamRandom.Percent(50) ? LLONG_MAX : LLONG_MIN;
      break;
    default:
      break;
  }
  upstreamJournal.Begin("%s GetBuffer", what);
  ComPtr<IMediaSample> sample;
  AcquireSRWLockExclusive(&allocatorGate);
  HRESULT result = TakeBuffer(&sample);
  ReleaseSRWLockExclusive(&allocatorGate);
  upstreamJournal.End(result);
  if (FAILED(result)) {
    // Decommitted by a stop: a source waits for the next pause.
    if (!IsBufferRefusal(result)) Unexpected(&upstreamJournal, result);
    Sleep(1);
    return result;
  }
  // PCM at another rate: a type the renderer accepts in the middle of a stream.
  static testing::PcmType alternative(22050, 1, 16);
  AM_MEDIA_TYPE refused = RefusedType();
  switch (timesKind) {
    case kTimesNone:
      sample->SetTime(nullptr, nullptr);
      break;
    case kTimesStartOnly:
      sample->SetTime(&sampleStart, nullptr);
      break;
    default:
      sample->SetTime(&sampleStart, &sampleStop);
      break;
  }
  if (typeKind == kTypeAccepted) sample->SetMediaType(alternative.Get());
  if (typeKind == kTypeRefused) sample->SetMediaType(&refused);
  sample->SetDiscontinuity(discontinuity);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(sample->GetSize());
  upstreamJournal.Begin("%s(%s times %lld..%lld%s%s)", what, kTimesNames[timesKind], sampleStart,
                        sampleStop,
                        typeKind == kTypeAccepted  ? ", PCM type change"
                        : typeKind == kTypeRefused ? ", refused type"
                                                   : "",
                        discontinuity ? ", discontinuity" : "");
  result = upstream->Deliver(sample.Get());
  upstreamJournal.End(result);
  if (!IsReceiveResult(result)) Unexpected(&upstreamJournal, result);
  if (timesKind == kTimesNormal || timesKind == kTimesEqual) {
    InterlockedExchange64(&streamPosition, stop);
  }
  // A refused sample comes back at once; a source waits a little before it
  // tries again, so that a short flush does not take a burst of samples.
  if (FAILED(result)) Sleep(1 + upstreamRandom.Below(3));
  return result;
}

HRESULT StressRig::TakeBuffer(IMediaSample** sample) {
  // Wine's allocator can leave a GetBuffer that runs into a Decommit blocked
  // for ever, with every buffer free. Asking without waiting first keeps that
  // fault of the platform out of the figures; a GetBuffer that must wait, all
  // buffers being out, still has to be released by the renderer's Stop.
  const HRESULT result = allocator->GetBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
  if (result != VFW_E_TIMEOUT) return result;
  return allocator->GetBuffer(sample, nullptr, nullptr, 0);
}

void StressRig::DoReceiveMultiple() {
  const ULONG wanted = 2 + upstreamRandom.Below(2);
  IMediaSample* samples[3] = {};
  ULONG taken = 0;
  HRESULT result = S_OK;
  LONGLONG position = streamPosition;
  AcquireSRWLockExclusive(&allocatorGate);
  for (; taken < wanted; ++taken) {
    upstreamJournal.Begin("ReceiveMultiple: GetBuffer %lu of %lu", taken + 1, wanted);
    result = TakeBuffer(&samples[taken]);
    upstreamJournal.End(result);
    if (FAILED(result)) break;
    REFERENCE_TIME start = position;
    REFERENCE_TIME stop = position + 10 * kMs;
    samples[taken]->SetTime(&start, &stop);
    samples[taken]->SetActualDataLength(samples[taken]->GetSize());
    position = stop;
  }
  ReleaseSRWLockExclusive(&allocatorGate);
  if (FAILED(result) && !IsBufferRefusal(result)) Unexpected(&upstreamJournal, result);
  if (taken > 0) {
    ComPtr<IMemInputPin> input;
    inputPin.As(&input);
    long processed = 0;
    upstreamJournal.Begin("ReceiveMultiple(%lu samples from %lld)", taken,
                          static_cast<LONGLONG>(streamPosition));
    result = input->ReceiveMultiple(samples, static_cast<long>(taken), &processed);
    upstreamJournal.End(result);
    if (!IsReceiveResult(result) && result != S_FALSE) Unexpected(&upstreamJournal, result);
    if (processed < 0 || processed > static_cast<long>(taken)) {
      Failed(&context.figures->failedChecks, 1, &upstreamJournal,
             "ReceiveMultiple processed %ld of %lu", processed, taken);
    }
    InterlockedExchange64(&streamPosition, position);
  }
  for (ULONG i = 0; i < taken; ++i) samples[i]->Release();
}

HRESULT StressRig::DoEndOfStream() {
  upstreamJournal.Begin("EndOfStream");
  const HRESULT result = upstream->DeliverEndOfStream();
  upstreamJournal.End(result);
  if (!IsEndOfStreamResult(result)) Unexpected(&upstreamJournal, result);
  if (result == S_OK) {
    endOfStreamSent = true;
    InterlockedExchange(&endOfStreamAcceptedMs, static_cast<LONG>(GetTickCount() | 1));
  }
  return result;
}

void StressRig::RunSettleScript() {
  NoticeNewStream();
  InterlockedExchange64(&streamPosition, 0);
  settleResults[0] =
      DeliverOne(0, 10 * kMs, kTimesNormal, kTypeSame, false, "settle Receive (held by pause)");
  settleResults[1] =
      DeliverOne(10 * kMs, 10 * kMs + settleLead, kTimesNormal, kTypeSame, false, "settle Receive");
  settleResults[2] = DoEndOfStream();
}

}  // namespace tacemo::stress
