#include "module/class_table.h"
#include "renderer/silent_audio_renderer.h"

namespace tacemo {
namespace {

const ClassEntry kRows[] = {{kSilentAudioRendererName, &CLSID_VelostraTacemo,
                             &SilentAudioRenderer::Create, nullptr, &SilentAudioRendererSetup}};

}  // namespace

// The shipped class table: the module creates and registers this one filter.
const ClassTable ModuleClassTable = {kRows, 1};

}  // namespace tacemo
