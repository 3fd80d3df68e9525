#pragma once

// The WAVE writer lives in support/, shared with the tools; the tests keep
// their names for it.
#include "support/wav_file.h"

namespace tacemo::testing {

using support::PcmDataBytes;
using support::ScopedTempFile;
using support::TempPath;
using support::WritePcmWav;

}  // namespace tacemo::testing
