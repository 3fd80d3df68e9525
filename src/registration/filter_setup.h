#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo {

// What a filter registers with the filter mapper: its class, name, merit and
// pins with their media types; passed to the mapper unchanged. Constant, fixed
// at build time by the filter that owns it.
struct FilterSetupInfo {
  const CLSID* classId;
  const wchar_t* name;
  DWORD merit;
  UINT pinCount;
  const REGFILTERPINS* pins;
};

}  // namespace tacemo
