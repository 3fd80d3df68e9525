#include "renderer/silent_audio_renderer.h"

#include <uuids.h>

#include <new>

namespace tacemo {

const CLSID CLSID_SilentAudioRenderer = {
    0x5b0d7c31, 0x92ae, 0x4f60, {0xa1, 0xd8, 0x3e, 0x47, 0xc9, 0xb2, 0xf0, 0x5a}};

const wchar_t kSilentAudioRendererName[] = L"Velostra Tacemo";

namespace {

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// The registered pin name is "Input"; the pin itself answers to "In".
const REGFILTERPINS kInputPins[] = {{const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE,
                                     &GUID_NULL, nullptr, 1, kInputTypes}};

}  // namespace

const FilterSetupInfo SilentAudioRendererSetup = {
    &CLSID_SilentAudioRenderer, kSilentAudioRendererName, MERIT_NORMAL, 1, kInputPins};

SilentAudioRenderer::SilentAudioRenderer(IUnknown* outer, HRESULT* result)
    : ClockedRenderer(CLSID_SilentAudioRenderer, nullptr, outer, result) {}

HRESULT SilentAudioRenderer::ConsumeSample(IMediaSample* /*sample: never read*/) { return S_OK; }

HRESULT SilentAudioRenderer::AcceptsMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio)) return S_FALSE;
  return IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ? S_OK : S_FALSE;
}

InnerUnknown* SilentAudioRenderer::Create(IUnknown* outer, HRESULT* result) {
  auto* renderer = new (std::nothrow) SilentAudioRenderer(outer, result);
  if (!renderer && result) *result = E_OUTOFMEMORY;
  return renderer;
}

}  // namespace tacemo
