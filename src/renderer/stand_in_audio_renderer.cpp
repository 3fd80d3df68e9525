#include "renderer/stand_in_audio_renderer.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "object/result.h"

namespace tacemo {

using Microsoft::WRL::ComPtr;

const wchar_t kStandInAudioRendererName[] = L"Velostra Tacemo Stand-in";

namespace {

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// Rendered, as the platform's renderers register their input pins: a client
// that asks the mapper for renderers (EnumMatchingFilters with bRender TRUE)
// finds this one.
const REGFILTERPINS kInputPins[] = {
    {const_cast<LPWSTR>(L"Input"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};

}  // namespace

const FilterSetupInfo StandInAudioRendererSetup = {
    &CLSID_VelostraTacemoStandIn, kStandInAudioRendererName, MERIT_DO_NOT_USE, 1, kInputPins};

StandInAudioRenderer::StandInAudioRenderer(IUnknown* outer, HRESULT* result)
    : SilentAudioRenderer(outer, result, Recording::kOn, CLSID_VelostraTacemoStandIn),
      tolerance(kMinTolerance),
      focusWindow(nullptr),
      focusAudible(FALSE) {}

HRESULT STDMETHODCALLTYPE StandInAudioRenderer::InnerQueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IQualityControl)) {
    return HandOutInterface(static_cast<IQualityControl*>(this), out);
  }
  if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) {
    return HandOutInterface(static_cast<IAMFilterMiscFlags*>(this), out);
  }
  if (IsEqualIID(iid, IID_IAMResourceControl)) {
    return HandOutInterface(static_cast<IAMResourceControl*>(this), out);
  }
  if (IsEqualIID(iid, IID_IAMClockSlave)) {
    return HandOutInterface(static_cast<IAMClockSlave*>(this), out);
  }
  if (IsEqualIID(iid, IID_IAMDirectSound)) {
    return HandOutInterface(static_cast<IAMDirectSound*>(this), out);
  }
  if (IsEqualIID(iid, IID_IReferenceClock)) return GetOwnClock(iid, out);
  return SilentAudioRenderer::InnerQueryInterface(iid, out);
}

HRESULT StandInAudioRenderer::GetOwnClock(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<CounterClock> clock;
  {
    LockHolder held(&clockLock);
    if (!ownClock) RETURN_IF_FAILED(CounterClock::Create(nullptr, ownClock.GetAddressOf()));
    clock = ownClock;
  }
  return clock->QueryInterface(iid, out);
}

// A renderer is where quality messages start, and this one never falls
// behind for want of a device: there is nothing to pass on, and no message
// it would send to a sink, so the sink is not kept.
STDMETHODIMP StandInAudioRenderer::Notify(IBaseFilter* /*sender*/, Quality /*quality*/) {
  return S_OK;
}

STDMETHODIMP StandInAudioRenderer::SetSink(IQualityControl* /*sink*/) { return S_OK; }

// The graph counts the filters that say they render for EC_COMPLETE, and
// applications ask it to tell renderers from transforms.
STDMETHODIMP_(ULONG) StandInAudioRenderer::GetMiscFlags() {
  return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

// There is no device to reserve or release: any request succeeds.
STDMETHODIMP StandInAudioRenderer::Reserve(DWORD /*flags*/, PVOID /*reserved*/) { return S_OK; }

// Kept for the application to read back; the filter presents samples on the
// graph's clock and has no device clock to slave, so nothing else reads it.
STDMETHODIMP StandInAudioRenderer::SetErrorTolerance(DWORD toleranceMs) {
  if (toleranceMs < kMinTolerance || toleranceMs > kMaxTolerance) return E_INVALIDARG;
  tolerance.store(toleranceMs);
  return S_OK;
}

STDMETHODIMP StandInAudioRenderer::GetErrorTolerance(DWORD* toleranceMs) {
  if (!toleranceMs) return E_POINTER;
  *toleranceMs = tolerance.load();
  return S_OK;
}

// There is no DirectSound object or buffer behind the filter: every request
// for one gets the platform's answer for a machine without audio hardware,
// and nothing handed out can come back.
STDMETHODIMP StandInAudioRenderer::GetDirectSoundInterface(IDirectSound** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return VFW_E_NO_AUDIO_HARDWARE;
}

STDMETHODIMP StandInAudioRenderer::GetPrimaryBufferInterface(IDirectSoundBuffer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return VFW_E_NO_AUDIO_HARDWARE;
}

STDMETHODIMP StandInAudioRenderer::GetSecondaryBufferInterface(IDirectSoundBuffer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return VFW_E_NO_AUDIO_HARDWARE;
}

STDMETHODIMP StandInAudioRenderer::ReleaseDirectSoundInterface(IDirectSound* /*object*/) {
  return E_INVALIDARG;
}

STDMETHODIMP StandInAudioRenderer::ReleasePrimaryBufferInterface(IDirectSoundBuffer* /*buffer*/) {
  return E_INVALIDARG;
}

STDMETHODIMP StandInAudioRenderer::ReleaseSecondaryBufferInterface(IDirectSoundBuffer* /*buffer*/) {
  return E_INVALIDARG;
}

// Kept so an application reads back what it set; with no device, focus
// changes nothing that is heard.
STDMETHODIMP StandInAudioRenderer::SetFocusWindow(HWND window, WINBOOL audibleInBackground) {
  LockHolder held(&focusLock);
  focusWindow = window;
  focusAudible = audibleInBackground;
  return S_OK;
}

STDMETHODIMP StandInAudioRenderer::GetFocusWindow(HWND* window, WINBOOL* audibleInBackground) {
  if (!window || !audibleInBackground) return E_POINTER;
  LockHolder held(&focusLock);
  *window = focusWindow;
  *audibleInBackground = focusAudible;
  return S_OK;
}

InnerUnknown* StandInAudioRenderer::Create(IUnknown* outer, HRESULT* result) {
  auto* renderer = new (std::nothrow) StandInAudioRenderer(outer, result);
  if (!renderer && result) *result = E_OUTOFMEMORY;
  return renderer;
}

}  // namespace tacemo
