#pragma once

#include <windows.h>

#include <strmif.h>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "seeking/seek_forwarder.h"

namespace tacemo {

// The renderer's seek forwarder: it remembers the time stamps of the sample
// the renderer admitted last (or the upstream stop position once the stream
// has ended) and answers GetCurrentPosition from them, converted by the peer
// into its current time format. Everything else goes upstream as in
// SeekForwarder.
//
// Threads: NoteSampleTimes on the streaming thread; NoteEndOfStream on whoever
// posts end of stream (streaming, graph or timer thread); ForgetSampleTimes on
// the graph or the flushing thread; LocalPosition on whoever asks.
class RendererSeekForwarder : public SeekForwarder {
 public:
  RendererSeekForwarder(IUnknown* outer, HRESULT* result, IPin* pin);
  ~RendererSeekForwarder() override = default;

  // Remembers the sample's times; a sample without them (GetTime's failure,
  // which is returned) changes nothing.
  HRESULT NoteSampleTimes(IMediaSample* sample) EXCLUDES(positionLock);
  HRESULT ForgetSampleTimes() EXCLUDES(positionLock);
  // Replaces the remembered times with the upstream stop position; E_FAIL
  // when nothing is remembered, the peer's failure when it has none to give.
  // The two halves of it, for a caller that must ask upstream with no lock of
  // its own held and note the answer under it: EndOfStreamPosition asks
  // (E_FAIL, without asking, when nothing is remembered), NoteStopPosition
  // stores (nothing when the times were forgotten meanwhile).
  HRESULT NoteEndOfStream() EXCLUDES(positionLock);
  HRESULT EndOfStreamPosition(LONGLONG* stopPosition) EXCLUDES(positionLock);
  void NoteStopPosition(LONGLONG stopPosition) EXCLUDES(positionLock);

  // Copies both times under positionLock, so a concurrent Note or Forget
  // cannot mix the times of two samples, and has the peer convert them after
  // leaving it: the renderer notes times under its own locks, which an
  // upstream thread may be waiting for while holding the lock its conversion
  // takes.
  HRESULT LocalPosition(LONGLONG* start, LONGLONG* stop) override EXCLUDES(positionLock);

 private:
  // Innermost lock of the system: the renderer calls in with its own locks
  // held, nothing of the system is taken under it, and upstream is never
  // called under it.
  CriticalLock positionLock;
  REFERENCE_TIME lastStart GUARDED_BY(positionLock) = 0;
  REFERENCE_TIME lastStop GUARDED_BY(positionLock) = 0;
  // TRUE while nothing is remembered; lastStart and lastStop are 0 then.
  BOOL timesReset GUARDED_BY(positionLock) = TRUE;
};

}  // namespace tacemo
