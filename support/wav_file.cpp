/*
 * Makes names for temporary files and writes test tones as WAVE files. WritePcmWav checks the
 * format, computes the data size, writes the finished header and then generates the tone block by
 * block. The header is never revisited, so the loop has to deliver the size announced there;
 * PcmDataBytes shares that calculation.
 */
#include "support/wav_file.h"

#include <mmreg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/riff_bytes.h"

namespace tacemo::support {

namespace {

constexpr double kToneHz = 440.0;
constexpr double kPi = 3.14159265358979323846;
// 12 + 24 + 8 bytes; must match what WritePcmWav puts before the samples, since the RIFF size is
// derived from it.
constexpr DWORD kHeaderBytes = 44;  // RIFF header, 16-byte fmt chunk, data chunk header

// Later code relies on this: widths are divided by 8, and the rate is a divisor in ToneSample.
bool ValidFormat(DWORD sampleRate, WORD channels, WORD bitsPerSample) {
  return sampleRate != 0 && channels != 0 &&
         (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32);
}

uint64_t DataBytes(DWORD sampleRate, WORD channels, WORD bitsPerSample, DWORD durationMs) {
  // Widened before multiplying, and rounded down to whole frames: 44100 Hz for 15 ms is 661
  // frames, or 2644 bytes in 16-bit stereo.
  const uint64_t frames = static_cast<uint64_t>(sampleRate) * durationMs / 1000;
  return frames * channels * (bitsPerSample / 8);
}

// One sample of the tone at frame, in the file's encoding (8-bit is unsigned).
uint32_t ToneSample(uint64_t frame, DWORD sampleRate, WORD bitsPerSample, double scale) {
  // The phase comes from the absolute frame number, so the tone runs on unbroken across blocks.
  const double level = scale * std::sin(2.0 * kPi * kToneHz * static_cast<double>(frame) /
                                        static_cast<double>(sampleRate));
  // For 16 bits this is 32767, so a level of 0.25 peaks at 8192 after rounding.
  const double fullScale = std::ldexp(1.0, bitsPerSample - 1) - 1.0;
  const auto value = static_cast<int64_t>(std::lround(level * fullScale));
  if (bitsPerSample == 8) return static_cast<uint32_t>(value + 128);
  // Negative values keep their two's complement low bytes, which are the ones PutLittleEndian
  // writes.
  return static_cast<uint32_t>(value);
}

}  // namespace

std::wstring TempPath(const wchar_t* name) {
  static volatile LONG serial = 0;
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  // A length above MAX_PATH is the size needed, with no path delivered; the current directory
  // serves then.
  std::wstring path = length != 0 && length <= MAX_PATH ? directory : L".\\";
  wchar_t prefix[64];
  // The atomic increment gives concurrent callers different serials.
  wsprintfW(prefix, L"tacemo-%lu-%ld-", GetCurrentProcessId(), InterlockedIncrement(&serial));
  path += prefix;
  path += name;
  return path;
}

DWORD PcmDataBytes(DWORD sampleRate, WORD channels, WORD bitsPerSample, DWORD durationMs) {
  // The cast loses nothing for values WritePcmWav accepts, given its size limit.
  return static_cast<DWORD>(DataBytes(sampleRate, channels, bitsPerSample, durationMs));
}

HRESULT WritePcmWav(const std::wstring& path, DWORD sampleRate, WORD channels, WORD bitsPerSample,
                    DWORD durationMs, double level, DWORD fileAttributes) {
  if (!ValidFormat(sampleRate, channels, bitsPerSample)) return E_INVALIDARG;
  const uint64_t dataBytes = DataBytes(sampleRate, channels, bitsPerSample, durationMs);
  // The RIFF size leaves out its own first 8 bytes, so at most 4294967259 data bytes fit.
  if (dataBytes + kHeaderBytes - 8 > 0xFFFFFFFFull) return E_INVALIDARG;
  const WORD blockAlign = static_cast<WORD>(channels * (bitsPerSample / 8));

  std::vector<BYTE> header;
  PutTag(&header, "RIFF");
  PutLittleEndian(&header, static_cast<uint32_t>(dataBytes + kHeaderBytes - 8), 4);
  PutTag(&header, "WAVE");
  PutTag(&header, "fmt ");
  PutLittleEndian(&header, 16, 4);
  PutPcmFormat(&header, channels, sampleRate, bitsPerSample);
  PutTag(&header, "data");
  PutLittleEndian(&header, static_cast<uint32_t>(dataBytes), 4);

  FileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, fileAttributes, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT result = WriteAll(file.Get(), header);
  if (FAILED(result)) return result;

  const uint64_t frames = dataBytes / blockAlign;
  constexpr uint64_t kFramesPerChunk = 4096;
  std::vector<BYTE> chunk;
  // Blocks bound the memory used: 10000 frames go out as 4096, 4096 and 1808. With no frames the
  // file is just its header.
  for (uint64_t first = 0; first < frames; first += kFramesPerChunk) {
    chunk.clear();
    const uint64_t end = first + kFramesPerChunk < frames ? first + kFramesPerChunk : frames;
    for (uint64_t frame = first; frame < end; ++frame) {
      const uint32_t sample = ToneSample(frame, sampleRate, bitsPerSample, level);
      for (WORD channel = 0; channel < channels; ++channel) {
        PutLittleEndian(&chunk, sample, bitsPerSample / 8);
      }
    }
    result = WriteAll(file.Get(), chunk);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

}  // namespace tacemo::support
