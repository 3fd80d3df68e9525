#pragma once

#include <windows.h>

#include <mmreg.h>

#include <cstdint>
#include <vector>

namespace tacemo::support {

// Building blocks of the RIFF media files the tests and tools write (WAVE, AVI): bytes in
// little-endian order, chunks padded to an even size.
using RiffBytes = std::vector<BYTE>;

inline void PutLittleEndian(RiffBytes* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<BYTE>(value >> (8 * i)));
}

inline void PutTag(RiffBytes* out, const char* tag) { out->insert(out->end(), tag, tag + 4); }

inline void PutChunk(RiffBytes* out, const char* tag, const RiffBytes& data) {
  PutTag(out, tag);
  PutLittleEndian(out, static_cast<uint32_t>(data.size()), 4);
  out->insert(out->end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out->push_back(0);
}

inline void PutList(RiffBytes* out, const char* type, const RiffBytes& data) {
  RiffBytes list;
  PutTag(&list, type);
  list.insert(list.end(), data.begin(), data.end());
  PutChunk(out, "LIST", list);
}

// The 16 bytes of a WAVE_FORMAT_PCM format (WAVEFORMATEX without cbSize).
inline void PutPcmFormat(RiffBytes* out, WORD channels, DWORD sampleRate, WORD bitsPerSample) {
  const WORD blockAlign = static_cast<WORD>(channels * (bitsPerSample / 8));
  PutLittleEndian(out, WAVE_FORMAT_PCM, 2);
  PutLittleEndian(out, channels, 2);
  PutLittleEndian(out, sampleRate, 4);
  PutLittleEndian(out, sampleRate * blockAlign, 4);
  PutLittleEndian(out, blockAlign, 2);
  PutLittleEndian(out, bitsPerSample, 2);
}

// Owns a file handle from CreateFileW.
class FileHandle {
 public:
  explicit FileHandle(HANDLE opened) : handle(opened) {}
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return handle; }

 private:
  const HANDLE handle;
};

inline HRESULT WriteAll(HANDLE file, const RiffBytes& bytes) {
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  return written == bytes.size() ? S_OK : E_FAIL;
}

}  // namespace tacemo::support
