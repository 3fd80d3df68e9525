#pragma once

#include <windows.h>

#include "module/class_table.h"
#include "renderer/clocked_renderer.h"

namespace tacemo {

// {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}
extern const CLSID CLSID_SilentAudioRenderer;

// What DllRegisterServer gives the filter mapper: "Velostra Tacemo", merit
// MERIT_NORMAL, one input pin "Input" for MEDIATYPE_Audio / MEDIASUBTYPE_PCM.
extern const FilterSetupInfo SilentAudioRendererSetup;

extern const wchar_t kSilentAudioRendererName[];

// The module's filter: accepts uncompressed PCM audio of any layout and
// consumes every sample without reading it. Everything that makes it behave
// like an audio renderer towards the graph is ClockedRenderer's.
class SilentAudioRenderer : public ClockedRenderer {
 public:
  SilentAudioRenderer(IUnknown* outer, HRESULT* result);

  HRESULT ConsumeSample(IMediaSample* sample) override;
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override;

  // The class table's creation function.
  static InnerUnknown* Create(IUnknown* outer, HRESULT* result);
};

}  // namespace tacemo
