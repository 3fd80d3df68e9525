#include "module/class_table.h"
#include "renderer/silent_audio_renderer.h"
#include "renderer/stand_in_audio_renderer.h"

namespace tacemo {
namespace {

const ClassEntry kRows[] = {
    {kSilentAudioRendererName, &CLSID_VelostraTacemo, &SilentAudioRenderer::Create, nullptr,
     &SilentAudioRendererSetup, true},
    {kStandInAudioRendererName, &CLSID_StandInAudioRenderer, &StandInAudioRenderer::Create, nullptr,
     &StandInAudioRendererSetup, false}};

}  // namespace

// The shipped class table: the default filter, then the stand-in for the
// platform's audio renderers.
const ClassTable ModuleClassTable = {kRows, 2};

}  // namespace tacemo
