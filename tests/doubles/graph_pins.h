#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo::testing {

// The first pin of filter facing the given direction, with a reference for
// the caller; VFW_E_NOT_FOUND when it has none.
HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out);

}  // namespace tacemo::testing
