#include "tone_wav.h"

#include <cwchar>

#include "support/wav_file.h"

namespace tacemo::play {

HRESULT WriteToneWav(const std::wstring& path, DWORD durationMs) {
  // A tenth of full scale: audible if a real renderer ever plays it, never loud.
  const HRESULT result =
      support::WritePcmWav(path, 48000, 2, 16, durationMs, 0.1, FILE_ATTRIBUTE_TEMPORARY);
  if (FAILED(result)) DeleteFileW(path.c_str());
  return result;
}

std::wstring ToneWavPath() {
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  std::wstring path = length != 0 && length <= MAX_PATH ? directory : L".\\";
  wchar_t name[64];
  swprintf(name, sizeof(name) / sizeof(name[0]), L"tacemo-play-%lu-tone.wav",
           static_cast<unsigned long>(GetCurrentProcessId()));
  return path + name;
}

}  // namespace tacemo::play
