#pragma once

#include <windows.h>

#include <strmif.h>

#include "module/class_table.h"
#include "renderer/basic_audio.h"
#include "renderer/clocked_renderer.h"
#include "renderer/renderer_statistics.h"
#include "renderer/stream_clock.h"
#include "tacemo/tacemo.h"

namespace tacemo {

// The public header's CLSID_VelostraTacemo, {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}.
inline const CLSID& CLSID_SilentAudioRenderer = CLSID_VelostraTacemo;

// What DllRegisterServer gives the filter mapper: "Velostra Tacemo", merit
// MERIT_NORMAL, one input pin "Input" for MEDIATYPE_Audio / MEDIASUBTYPE_PCM.
extern const FilterSetupInfo SilentAudioRendererSetup;

extern const wchar_t kSilentAudioRendererName[];

// The module's filter: accepts uncompressed PCM audio of any layout and
// consumes every sample without reading it. Everything that makes it behave
// like an audio renderer towards the graph is ClockedRenderer's; beyond that
// it answers IBasicAudio (kept, not applied), IAMAudioRendererStats and
// ITacemoRendererStats, whose figures it records on the receive path's hooks.
//
// Threads: as ClockedRenderer; the statistics' and IBasicAudio's methods from
// any thread, in any state.
class SilentAudioRenderer : public ClockedRenderer,
                            public BasicAudio,
                            public IAMAudioRendererStats,
                            public ITacemoRendererStats {
 public:
  // Without recording, the statistics stay zero: a build for measuring what
  // recording costs, which the module's class table never makes.
  enum class Recording { kOn, kOff };

  SilentAudioRenderer(IUnknown* outer, HRESULT* result, Recording recording = Recording::kOn);

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  HRESULT ConsumeSample(IMediaSample* sample) override;
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override;

  // The statistics' hooks.
  HRESULT AdmitSample(IMediaSample* sample) override EXCLUDES(lock, rendererLock);
  HRESULT ReceiveSample(IMediaSample* sample) override EXCLUDES(lock, rendererLock, creationLock);
  HRESULT OnActivate() override REQUIRES(lock);
  HRESULT OnMediaTypeSet(const AM_MEDIA_TYPE* type) override REQUIRES(lock);
  HRESULT OnBeginFlush() override REQUIRES(lock, rendererLock);
  void OnCompletePosted() override REQUIRES(rendererLock);

  // IAMAudioRendererStats
  STDMETHODIMP GetStatParam(DWORD param, DWORD* value1, DWORD* value2) override;
  // ITacemoRendererStats
  STDMETHODIMP GetStats(TACEMO_RENDERER_STATS* stats) override;

  // The class table's creation function.
  static InnerUnknown* Create(IUnknown* outer, HRESULT* result);

 private:
  // The properties of the sample this streaming thread has just admitted.
  const AM_SAMPLE2_PROPERTIES& AdmittedProperties() const NO_THREAD_SAFETY_ANALYSIS;

  const bool recording;
  RendererStatistics statistics;  // no lock: it orders its own writers and readers
  // The stream time at arrivals and releases, without asking the clock each
  // time; the streaming thread's own.
  StreamClock streamClock;
};

}  // namespace tacemo
