#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "output_file.h"
#include "sample_sink.h"

namespace tacemo::play {

// Writes the bytes a stream's renderer consumed to a RIFF/WAVE file, in the
// connected format (its wave format block as it is, extensible included).
// A format that changes once data is written, a data chunk beyond what a
// WAV can describe (4 GiB) or a failed write ends the writing. The bytes go
// to a temporary file that Finish renames into place once the sizes are
// fixed up (see OutputFile): a failure leaves nothing of the path, and no
// half file ever looks whole.
// Calls: see SampleSink; Open and Finish on the main thread, before the
// observer is set and after it is cleared.
class WavSink : public SampleSink {
 public:
  // RIFF's sizes are 32-bit: the whole file less its first 8 bytes.
  static constexpr ULONGLONG kMaxRiffSize = 0xFFFFFFFFull;

  // maxRiffSize: for the tests, a smaller limit than a WAV's own.
  explicit WavSink(std::wstring path, ULONGLONG maxRiffSize = kMaxRiffSize)
      : file(std::move(path)), maxRiffSize(maxRiffSize) {}
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  // Creates the temporary file; the failure's result otherwise.
  HRESULT Open() { return file.Open(); }
  // keep false: the run failed, so the file goes whatever was written.
  // Returns the sizes fixed up and the file kept; false with Failure set, or
  // when keep was false.
  bool Finish(bool keep);
  // Why the file was not written: empty while nothing went wrong.
  const std::wstring& Failure() const { return failure; }
  const std::wstring& Path() const { return file.Path(); }
  ULONGLONG DataBytes() const { return dataBytes; }

  void OnType(const AM_MEDIA_TYPE& type) override;
  void OnSample(const SampleView& sample) override;

 private:
  void Fail(std::wstring why);
  bool Write(const void* bytes, DWORD length);
  bool WriteAt(DWORD offset, DWORD value);
  void WriteFailed();
  bool WriteHeader();

  OutputFile file;
  const ULONGLONG maxRiffSize;
  std::vector<BYTE> format;  // the wave format block; empty before a type
  DWORD headerBytes = 0;     // 0 until written
  ULONGLONG dataBytes = 0;
  std::wstring failure;
};

}  // namespace tacemo::play
