#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>
#include <wrl/client.h>

#include "object/critical_lock.h"
#include "sample_sink.h"
#include "tacemo/tacemo.h"

namespace tacemo::play {

// The player's observer of one renderer: hands every call on to the stream's
// sinks, in the order they were added. The renderer calls it on the
// streaming thread and, for a flush, on the thread that flushes, which may
// overlap a sample's call: the lock makes the sinks' calls one at a time.
// The main thread adds sinks before the observer is set and reads the sinks
// only once SetObserver(nullptr) has returned, which waits for any call in
// flight.
//
// Not counted: the player owns it, and clears it from the renderer before
// either goes (PlayGraph::StopObserving, and Close).
class StreamObserver : public ITacemoSampleObserver {
 public:
  StreamObserver() = default;
  StreamObserver(const StreamObserver&) = delete;
  StreamObserver& operator=(const StreamObserver&) = delete;

  void AddSink(SampleSink* sink) { sinks.push_back(sink); }  // not owned

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO* sample) override EXCLUDES(lock);
  STDMETHODIMP OnMediaTypeChanged(const AM_MEDIA_TYPE* type) override EXCLUDES(lock);
  STDMETHODIMP OnEndOfStream() override EXCLUDES(lock);
  STDMETHODIMP OnFlush() override EXCLUDES(lock);
  STDMETHODIMP OnUnscheduledSample(const TACEMO_SAMPLE_INFO* sample) override EXCLUDES(lock);

 private:
  // Held through each call to the sinks; never held when calling the
  // renderer.
  CriticalLock lock;
  std::vector<SampleSink*> sinks;  // filled before the observer is set
  ULONGLONG rendered GUARDED_BY(lock) = 0;
  // The connection's type, until the first sample: the player hands it over
  // and a renderer that delivers it at SetObserver hands it again, which is
  // one type, not a change.
  std::vector<BYTE> typeBeforeSamples GUARDED_BY(lock);
};

}  // namespace tacemo::play
