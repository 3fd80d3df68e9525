#pragma once

#include <windows.h>

#include <string>

namespace tacemo::support {

// A path under the Windows temp directory that no other process of this project uses:
// "<temp>\tacemo-<process id>-<serial>-<name>". Nothing is created.
std::wstring TempPath(const wchar_t* name);

// Writes a RIFF/WAVE file of integer PCM (WAVE_FORMAT_PCM, a 16-byte fmt chunk)
// holding a 440 Hz tone on every channel, at `level` of full scale (a quarter
// unless asked otherwise). bitsPerSample is 8, 16, 24 or 32; E_INVALIDARG for
// anything else, a zero rate or channel count, or a file beyond the 4 GiB the
// format can describe. The file is replaced if it exists, and created with
// fileAttributes.
HRESULT WritePcmWav(const std::wstring& path, DWORD sampleRate, WORD channels, WORD bitsPerSample,
                    DWORD durationMs, double level = 0.25,
                    DWORD fileAttributes = FILE_ATTRIBUTE_NORMAL);

// The number of data bytes WritePcmWav writes for these values.
DWORD PcmDataBytes(DWORD sampleRate, WORD channels, WORD bitsPerSample, DWORD durationMs);

// Deletes its file when it goes out of scope.
class ScopedTempFile {
 public:
  explicit ScopedTempFile(const wchar_t* name) : path(TempPath(name)) {}
  ~ScopedTempFile() { DeleteFileW(path.c_str()); }
  ScopedTempFile(const ScopedTempFile&) = delete;
  ScopedTempFile& operator=(const ScopedTempFile&) = delete;

  const std::wstring& Path() const { return path; }

 private:
  const std::wstring path;
};

}  // namespace tacemo::support
