#pragma once

#include <windows.h>

#include <amaudio.h>
#include <strmif.h>

#include <atomic>
#include <wrl/client.h>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "platform/counter_clock.h"
#include "registration/filter_setup.h"
#include "renderer/silent_audio_renderer.h"
#include "tacemo/tacemo.h"

namespace tacemo {

// The public header's CLSID_VelostraTacemoStandIn,
// {C4D51094-45B3-46EE-870F-5274FCE97D61}.
inline const CLSID& CLSID_StandInAudioRenderer = CLSID_VelostraTacemoStandIn;

// What DllRegisterServer gives the filter mapper: "Velostra Tacemo Stand-in",
// merit MERIT_DO_NOT_USE, so the graph builder's choice by merit stays the
// default filter's, and an input pin registered as rendered, as the
// platform's renderers register theirs.
extern const FilterSetupInfo StandInAudioRendererSetup;

extern const wchar_t kStandInAudioRendererName[];

// The filter that stands in for the platform's audio renderers
// (CLSID_DSoundRender, CLSID_AudioRender) once the module's DllInstall has
// turned it on: everything the default filter is, plus the interfaces that
// applications ask those renderers for, answered as a renderer with no
// device would answer them, and a reference clock of its own, as those
// renderers offer theirs (the graph takes the earliest-added filter's). It
// keeps its own class id: GetClassID tells it from the platform's.
//
// Threads: as SilentAudioRenderer; the added interfaces' methods, and the
// first QueryInterface for the clock, from any thread, in any state.
class StandInAudioRenderer : public SilentAudioRenderer,
                             public IQualityControl,
                             public IAMFilterMiscFlags,
                             public IAMResourceControl,
                             public IAMClockSlave,
                             public IAMDirectSound {
 public:
  // IAMClockSlave's documented range, in milliseconds.
  static constexpr DWORD kMinTolerance = 1;
  static constexpr DWORD kMaxTolerance = 1000;

  StandInAudioRenderer(IUnknown* outer, HRESULT* result);

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
  STDMETHODIMP SetSink(IQualityControl* sink) override;  // keeps no reference
  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override;
  // IAMResourceControl
  STDMETHODIMP Reserve(DWORD flags, PVOID reserved) override;
  // IAMClockSlave
  STDMETHODIMP SetErrorTolerance(DWORD toleranceMs) override;
  STDMETHODIMP GetErrorTolerance(DWORD* toleranceMs) override;
  // IAMDirectSound
  STDMETHODIMP GetDirectSoundInterface(IDirectSound** out) override;
  STDMETHODIMP GetPrimaryBufferInterface(IDirectSoundBuffer** out) override;
  STDMETHODIMP GetSecondaryBufferInterface(IDirectSoundBuffer** out) override;
  STDMETHODIMP ReleaseDirectSoundInterface(IDirectSound* object) override;
  STDMETHODIMP ReleasePrimaryBufferInterface(IDirectSoundBuffer* buffer) override;
  STDMETHODIMP ReleaseSecondaryBufferInterface(IDirectSoundBuffer* buffer) override;
  STDMETHODIMP SetFocusWindow(HWND window, WINBOOL audibleInBackground) override
      EXCLUDES(focusLock);
  STDMETHODIMP GetFocusWindow(HWND* window, WINBOOL* audibleInBackground) override
      EXCLUDES(focusLock);

  // The class table's creation function.
  static InnerUnknown* Create(IUnknown* outer, HRESULT* result);

 private:
  // The filter's own reference clock, for IReferenceClock (and through the
  // clock's own QueryInterface, ITacemoClockControl): a COM object of its
  // own, never aggregated with the filter, so its interfaces have the
  // clock's identity and none leads back to the filter. Created on first
  // demand, once however many threads ask at once.
  HRESULT GetOwnClock(REFIID iid, void** out) EXCLUDES(clockLock);

  std::atomic<DWORD> tolerance;  // ms
  CriticalLock focusLock;        // a leaf: nothing is called while held
  HWND focusWindow GUARDED_BY(focusLock);
  WINBOOL focusAudible GUARDED_BY(focusLock);
  // A leaf: held only to make the clock, which calls nothing of the filter.
  CriticalLock clockLock;
  // The filter's one reference, released with the filter; the clock holds
  // nothing of the filter, so a graph (or the filter's own sync source)
  // keeping it makes no cycle, and it works on after the filter is gone.
  Microsoft::WRL::ComPtr<CounterClock> ownClock GUARDED_BY(clockLock);
};

}  // namespace tacemo
