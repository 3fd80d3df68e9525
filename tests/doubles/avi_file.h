#pragma once

#include <windows.h>

#include <string>

namespace tacemo::testing {

// What WriteAvi puts in the file: an optional uncompressed video stream
// (24-bit RGB, 32x24, 10 frames a second) and any number of PCM audio streams
// (8 kHz, mono, 16-bit, a 440 Hz tone), interleaved a tenth of a second at a
// time, with an index. Video comes first when present, as muxers write it.
struct AviLayout {
  bool video = false;
  int audioStreams = 1;
  DWORD durationMs = 1000;  // a whole number of tenths
};

constexpr DWORD kAviAudioRate = 8000;
constexpr WORD kAviAudioChannels = 1;
constexpr WORD kAviAudioBits = 16;

// Writes a RIFF/AVI file of the layout; E_INVALIDARG for no stream at all. The
// file is replaced if it exists.
HRESULT WriteAvi(const std::wstring& path, const AviLayout& layout);

}  // namespace tacemo::testing
