#include "seeking/renderer_seek_forwarder.h"

#include <uuids.h>

namespace tacemo {

RendererSeekForwarder::RendererSeekForwarder(const wchar_t* objectName, IUnknown* outer,
                                             HRESULT* result, IPin* pin)
    : SeekForwarder(objectName, outer, result, pin) {}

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
  {
    LockHolder holder(&positionLock);
    if (timesReset) return E_FAIL;
  }
  // Not under positionLock: the peer is asked with no lock of ours held.
  LONGLONG stopPosition = 0;
  const HRESULT stopResult = GetStopPosition(&stopPosition);
  if (FAILED(stopResult)) return stopResult;
  LockHolder holder(&positionLock);
  // Times forgotten meanwhile stay forgotten.
  if (!timesReset) {
    lastStart = stopPosition;
    lastStop = stopPosition;
  }
  return stopResult;
}

HRESULT RendererSeekForwarder::LocalPosition(LONGLONG* start, LONGLONG* stop) {
  LockHolder holder(&positionLock);
  if (timesReset) return E_FAIL;
  // A null target format is the peer's current one.
  HRESULT result = ConvertTimeFormat(start, nullptr, lastStart, &TIME_FORMAT_MEDIA_TIME);
  if (stop && SUCCEEDED(result)) {
    result = ConvertTimeFormat(stop, nullptr, lastStop, &TIME_FORMAT_MEDIA_TIME);
  }
  return result;
}

}  // namespace tacemo
