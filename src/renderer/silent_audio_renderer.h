#pragma once

#include <windows.h>

#include <strmif.h>

#include "registration/filter_setup.h"
#include "renderer/basic_audio.h"
#include "renderer/clocked_renderer.h"
#include "renderer/observer_gate.h"
#include "renderer/renderer_statistics.h"
#include "renderer/stream_clock.h"
#include "tacemo/tacemo.h"

namespace tacemo {

// What DllRegisterServer gives the filter mapper: "Velostra Tacemo", merit
// MERIT_NORMAL, one input pin "Input" for MEDIATYPE_Audio / MEDIASUBTYPE_PCM.
extern const FilterSetupInfo SilentAudioRendererSetup;

extern const wchar_t kSilentAudioRendererName[];

// The module's filter: accepts uncompressed PCM audio of any layout and
// consumes every sample without reading it. Everything that makes it behave
// like an audio renderer towards the graph is ClockedRenderer's; beyond that
// it answers IBasicAudio (kept, not applied), IAMAudioRendererStats and
// ITacemoRendererStats, whose figures it records on the receive path's hooks,
// and ITacemoRendererObserve, whose observer it calls once a receive, an end
// of stream, a flush or a connection has left the locks.
//
// Threads: as ClockedRenderer; the statistics', the observer's and
// IBasicAudio's methods from any thread, in any state.
class SilentAudioRenderer : public ClockedRenderer,
                            public BasicAudio,
                            public IAMAudioRendererStats,
                            public ITacemoRendererStats,
                            public ITacemoRendererObserve {
 public:
  // Without recording, the statistics stay zero: a build for measuring what
  // recording costs, which the module's class table never makes.
  enum class Recording { kOn, kOff };

  // classId is what GetClassID answers: a filter of the family built on this
  // one keeps its own identity.
  SilentAudioRenderer(IUnknown* outer, HRESULT* result, Recording recording = Recording::kOn,
                      REFCLSID classId = CLSID_VelostraTacemo);

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  HRESULT ConsumeSample(IMediaSample* sample) override;
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override;

  // IAMAudioRendererStats
  STDMETHODIMP GetStatParam(DWORD param, DWORD* value1, DWORD* value2) override;
  // ITacemoRendererStats
  STDMETHODIMP GetStats(TACEMO_RENDERER_STATS* stats) override;
  // ITacemoRendererObserve; keeps its own reference.
  STDMETHODIMP SetObserver(ITacemoSampleObserver* observer) override;

  // The class table's creation function.
  static InnerUnknown* Create(IUnknown* outer, HRESULT* result);

 protected:
  // The statistics' hooks.
  HRESULT AdmitSample(IMediaSample* sample) override EXCLUDES(lock, rendererLock);
  HRESULT ReceiveSample(IMediaSample* sample) override EXCLUDES(lock, rendererLock, creationLock);
  HRESULT OnActivate() override REQUIRES(lock);
  HRESULT OnMediaTypeSet(const AM_MEDIA_TYPE* type) override REQUIRES(lock);
  HRESULT OnBeginFlush() override REQUIRES(lock, rendererLock);
  void OnNewSegment() override EXCLUDES(lock, rendererLock);
  void OnCompletePosted() override REQUIRES(rendererLock);
  void AfterConnection() override EXCLUDES(lock, rendererLock);
  void AfterEndOfStream() override EXCLUDES(lock, rendererLock);
  void AfterBeginFlush() override EXCLUDES(lock, rendererLock);

 private:
  // The properties of the sample this streaming thread has just admitted.
  const AM_SAMPLE2_PROPERTIES& AdmittedProperties() const NO_THREAD_SAFETY_ANALYSIS;

  // How far the current receive took its sample, for the observer.
  enum class Outcome { kRefused, kAdmitted, kUnscheduled, kRendered };
  HRESULT NoteAdmission(HRESULT admitted);
  // The observer's calls for the receive that has just finished.
  void NotifyReceived(IMediaSample* sample, bool onClock, REFERENCE_TIME now);

  const bool recording;
  RendererStatistics statistics;  // no lock: it orders its own writers and readers
  // The stream time at arrivals and releases, without asking the clock each
  // time; the streaming thread's own.
  StreamClock streamClock;
  ObserverGate observers;  // no lock: its own
  // Set by the receive path's hooks, read as the receive returns; the
  // streaming thread's own.
  Outcome outcome;
  bool arrivalOnClock;         // the stream time was read as the sample arrived:
  REFERENCE_TIME arrivalTime;  // this one
};

}  // namespace tacemo
