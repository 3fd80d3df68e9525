#include "seeking/renderer_seek_forwarder.h"

#include <uuids.h>

namespace tacemo {

RendererSeekForwarder::RendererSeekForwarder(IUnknown* outer, HRESULT* result, IPin* pin)
    : SeekForwarder(outer, result, pin) {}

HRESULT RendererSeekForwarder::NoteSampleTimes(IMediaSample* sample) {
  LockHolder holder(&positionLock);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Any success counts, also the one that says only a start time was set.
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  if (FAILED(timeResult)) return timeResult;
  lastStart = start;
  lastStop = stop;
  timesReset = FALSE;
  return S_OK;
}

HRESULT RendererSeekForwarder::ForgetSampleTimes() {
  LockHolder holder(&positionLock);
  lastStart = 0;
  lastStop = 0;
  timesReset = TRUE;
  return S_OK;
}

HRESULT RendererSeekForwarder::NoteEndOfStream() {
  LONGLONG stopPosition = 0;
  const HRESULT stopResult = EndOfStreamPosition(&stopPosition);
  if (FAILED(stopResult)) return stopResult;
  NoteStopPosition(stopPosition);
  return stopResult;
}

HRESULT RendererSeekForwarder::EndOfStreamPosition(LONGLONG* stopPosition) {
  {
    LockHolder holder(&positionLock);
    if (timesReset) return E_FAIL;
  }
  // Not under positionLock: the peer is asked with no lock of ours held.
  return GetStopPosition(stopPosition);
}

void RendererSeekForwarder::NoteStopPosition(LONGLONG stopPosition) {
  LockHolder holder(&positionLock);
  // Times forgotten meanwhile stay forgotten.
  if (timesReset) return;
  lastStart = stopPosition;
  lastStop = stopPosition;
}

HRESULT RendererSeekForwarder::LocalPosition(LONGLONG* start, LONGLONG* stop) {
  REFERENCE_TIME startTime;
  REFERENCE_TIME stopTime;
  {
    LockHolder holder(&positionLock);
    if (timesReset) return E_FAIL;
    startTime = lastStart;
    stopTime = lastStop;
  }
  // A null target format is the peer's current one.
  HRESULT result = ConvertTimeFormat(start, nullptr, startTime, &TIME_FORMAT_MEDIA_TIME);
  if (stop && SUCCEEDED(result)) {
    result = ConvertTimeFormat(stop, nullptr, stopTime, &TIME_FORMAT_MEDIA_TIME);
  }
  return result;
}

}  // namespace tacemo
