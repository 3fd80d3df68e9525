// The class table of TacemoUnrecorded.ax: the module's filter with the
// recording of its statistics switched off, for figure 8 alone. Nothing else
// makes or registers it.
#include <new>

#include "module/class_table.h"
#include "renderer/silent_audio_renderer.h"

namespace tacemo {
namespace {

InnerUnknown* CreateUnrecorded(IUnknown* outer, HRESULT* result) {
  auto* renderer =
      new (std::nothrow) SilentAudioRenderer(outer, result, SilentAudioRenderer::Recording::kOff);
  if (!renderer && result) *result = E_OUTOFMEMORY;
  return renderer;
}

const ClassEntry kRows[] = {{kSilentAudioRendererName, &CLSID_VelostraTacemo, &CreateUnrecorded,
                             nullptr, &SilentAudioRendererSetup}};

}  // namespace

const ClassTable ModuleClassTable = {kRows, 1};

}  // namespace tacemo
