#pragma once

#include <windows.h>

namespace tacemo::stress {

// What tacemo-stress.exe is asked to do (its command line).
struct StressOptions {
  ULONG operations = 10000;  // per renderer, over its three threads
  ULONGLONG seed = 1;
  bool seedGiven = false;    // false: a seed from the time, printed for replay
  ULONG graphs = 1;          // renderers driven at once in this process
  DWORD watchdogMs = 20000;  // longer than this for one call is a hang
  bool verbose = false;      // every rig's progress, not only the totals
  bool help = false;
};

// Parses the arguments after the program name. E_INVALIDARG with a message in
// `error` (which has room for errorSize characters) for anything it does not know.
HRESULT ParseStressOptions(int argc, wchar_t** argv, StressOptions* options, char* error,
                           size_t errorSize);

extern const char kStressUsage[];

}  // namespace tacemo::stress
