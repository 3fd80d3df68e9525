#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tacemo::testing {

// What WriteAvi puts in the file: an optional uncompressed video stream
// (24-bit RGB, 32x24, 10 frames a second) and any number of PCM audio streams
// (8 kHz, mono, 16-bit, a 440 Hz tone), interleaved a tenth of a second at a
// time, with an index. Video comes first when present, as muxers write it.
constexpr DWORD kAviAudioRate = 8000;
constexpr WORD kAviAudioChannels = 1;
constexpr WORD kAviAudioBits = 16;

// One audio stream of its own length and format (16-bit PCM). Its header
// claims durationMs; only writtenMs of data follow (0: all of it), as in a
// file cut short while it was written.
struct AviAudioTrack {
  DWORD durationMs = 1000;  // whole tenths, as are the others
  DWORD sampleRate = kAviAudioRate;
  WORD channels = kAviAudioChannels;
  DWORD writtenMs = 0;
};

struct AviLayout {
  bool video = false;
  int audioStreams = 1;
  DWORD durationMs = 1000;  // a whole number of tenths
  // When given, these audio streams instead of audioStreams alike ones.
  std::vector<AviAudioTrack> tracks;
};

// Writes a RIFF/AVI file of the layout; E_INVALIDARG for no stream at all. The
// file is replaced if it exists.
HRESULT WriteAvi(const std::wstring& path, const AviLayout& layout);

}  // namespace tacemo::testing
