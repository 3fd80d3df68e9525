#pragma once

#include <windows.h>

#include <strmif.h>

#include <cwchar>
#include <string>

namespace tacemo::play {

// Reference time runs in 100 ns units.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

inline double ToSeconds(REFERENCE_TIME time) { return static_cast<double>(time) / kUnitsPerSecond; }

inline REFERENCE_TIME ToReferenceTime(double seconds) {
  return static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond + 0.5);
}

// "1.234 s", as every message of the player writes a time.
inline std::wstring FormatSeconds(double seconds) {
  wchar_t text[32];
  swprintf(text, sizeof(text) / sizeof(text[0]), L"%.3f s", seconds);
  return text;
}

}  // namespace tacemo::play
