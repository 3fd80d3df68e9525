#include "stress_test_support.h"

#include <evcode.h>
#include <mmsystem.h>
#include <uuids.h>

#include "filter/filter_core.h"
#include "module/class_factory.h"
#include "module/class_table.h"
#include "object/com_uuids.h"
#include "renderer/silent_audio_renderer.h"

namespace tacemo::testing {

ClockedRenderer* RendererOf(IBaseFilter* filter) {
  return static_cast<ClockedRenderer*>(static_cast<FilterCore*>(filter));
}

namespace {
void CALLBACK IgnoreTimer(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}
}  // namespace

OccupiedTimers::OccupiedTimers() {
  // Far more than the platform's limit, in case it is higher somewhere; a minute, since
  // longer delays are refused outright.
  for (int i = 0; i < 256; ++i) {
    const UINT id = timeSetEvent(60000, 10, IgnoreTimer, 0, TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
    if (id == 0) break;
    ids.push_back(id);
  }
}

OccupiedTimers::~OccupiedTimers() {
  for (UINT id : ids) timeKillEvent(id);
}

}  // namespace tacemo::testing
