#pragma once

// The RIFF building blocks live in support/, shared with the tools; the tests
// keep their names for them.
#include "support/riff_bytes.h"

namespace tacemo::testing {

using support::FileHandle;
using support::PutChunk;
using support::PutList;
using support::PutLittleEndian;
using support::PutPcmFormat;
using support::PutTag;
using support::RiffBytes;
using support::WriteAll;

}  // namespace tacemo::testing
