#include "tone_wav.h"

#include <mmreg.h>

#include <cmath>
#include <cstdint>
#include <cwchar>
#include <vector>

namespace tacemo::play {

namespace {

constexpr DWORD kRate = 48000;
constexpr WORD kChannels = 2;
constexpr WORD kBytesPerSample = 2;
constexpr double kToneHz = 440.0;
constexpr double kPi = 3.14159265358979323846;

void Put(std::vector<BYTE>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<BYTE>(value >> (8 * i)));
}

void PutTag(std::vector<BYTE>* out, const char* tag) { out->insert(out->end(), tag, tag + 4); }

}  // namespace

HRESULT WriteToneWav(const std::wstring& path, DWORD durationMs) {
  const uint32_t frames = static_cast<uint32_t>(static_cast<uint64_t>(kRate) * durationMs / 1000);
  const uint32_t blockAlign = kChannels * kBytesPerSample;
  const uint32_t dataBytes = frames * blockAlign;

  std::vector<BYTE> bytes;
  bytes.reserve(44 + dataBytes);
  PutTag(&bytes, "RIFF");
  Put(&bytes, 36 + dataBytes, 4);
  PutTag(&bytes, "WAVE");
  PutTag(&bytes, "fmt ");
  Put(&bytes, 16, 4);
  Put(&bytes, WAVE_FORMAT_PCM, 2);
  Put(&bytes, kChannels, 2);
  Put(&bytes, kRate, 4);
  Put(&bytes, kRate * blockAlign, 4);
  Put(&bytes, blockAlign, 2);
  Put(&bytes, kBytesPerSample * 8, 2);
  PutTag(&bytes, "data");
  Put(&bytes, dataBytes, 4);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    // A tenth of full scale: audible if a real renderer ever plays it, never loud.
    const double level = 0.1 * std::sin(2.0 * kPi * kToneHz * frame / kRate);
    const auto value = static_cast<int16_t>(std::lround(level * 32767.0));
    for (WORD channel = 0; channel < kChannels; ++channel) {
      Put(&bytes, static_cast<uint16_t>(value), kBytesPerSample);
    }
  }

  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const HRESULT result = !wrote                    ? HRESULT_FROM_WIN32(GetLastError())
                         : written != bytes.size() ? E_FAIL
                                                   : S_OK;
  CloseHandle(file);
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
