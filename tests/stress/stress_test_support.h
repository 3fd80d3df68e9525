#pragma once

#include <windows.h>

#include <strmif.h>

#include <gtest/gtest.h>
#include <vector>
#include <wrl/client.h>

#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "renderer/clocked_renderer.h"

namespace tacemo::testing {

using Microsoft::WRL::ComPtr;

constexpr REFERENCE_TIME kStressMs = 10000;

// The renderer behind a filter this module made, for tests that look inside.
ClockedRenderer* RendererOf(IBaseFilter* filter);

// The platform allows only a few one-shot multimedia timers per process: this
// arms long ones until it refuses, so that the renderer's next timer cannot be
// one, and kills them when it goes. One per test at a time.
class OccupiedTimers {
 public:
  OccupiedTimers();
  ~OccupiedTimers();
  OccupiedTimers(const OccupiedTimers&) = delete;
  OccupiedTimers& operator=(const OccupiedTimers&) = delete;
  size_t Count() const { return ids.size(); }

 private:
  std::vector<UINT> ids;
};

}  // namespace tacemo::testing
