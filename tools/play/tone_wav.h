#pragma once

#include <windows.h>

#include <string>

namespace tacemo::play {

// The built-in media: a PCM WAV of a quiet 440 Hz tone, 48 kHz, stereo, 16-bit,
// so that the player has something to play on a machine with nothing else.
constexpr DWORD kToneDurationMs = 3000;

HRESULT WriteToneWav(const std::wstring& path, DWORD durationMs);

// "<temp>\tacemo-play-<process id>-tone.wav"; nothing is created.
std::wstring ToneWavPath();

}  // namespace tacemo::play
