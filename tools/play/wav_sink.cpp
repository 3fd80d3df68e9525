#include "wav_sink.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>

namespace tacemo::play {

void WavSink::Fail(std::wstring why) {
  if (failure.empty()) failure = std::move(why);
}

void WavSink::OnType(const AM_MEDIA_TYPE& type) {
  if (!failure.empty()) return;
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(PCMWAVEFORMAT)) {
    return Fail(L"the stream's type has no wave format, so --write cannot describe it");
  }
  std::vector<BYTE> offered(type.pbFormat, type.pbFormat + type.cbFormat);
  // Integer PCM's fmt chunk is the 16 bytes of PCMWAVEFORMAT, as WAV files
  // write it: the platform's WAVEFORMATEX adds a cbSize of 0 that is no part
  // of it.
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  if (wave->wFormatTag == WAVE_FORMAT_PCM && offered.size() == sizeof(WAVEFORMATEX) &&
      wave->cbSize == 0) {
    offered.resize(sizeof(PCMWAVEFORMAT));
  }
  if (offered == format) return;
  // Before any data the file takes the new format; after, it would mix two.
  if (headerBytes != 0) {
    return Fail(L"the stream's format changed mid-stream, and one WAV file holds one format");
  }
  format = offered;
}

void WavSink::OnSample(const SampleView& sample) {
  const TACEMO_SAMPLE_INFO& info = *sample.info;
  if (!failure.empty() || info.length <= 0 || info.data == nullptr) return;
  if (headerBytes == 0 && !WriteHeader()) return;
  // With the pad byte an odd length needs at the end.
  const ULONGLONG data = dataBytes + static_cast<ULONGLONG>(info.length);
  if (headerBytes - 8 + data + data % 2 > maxRiffSize) {
    return Fail(L"the stream's PCM passes the 4 GiB a WAV file can hold (RF64 is not written)");
  }
  if (!Write(info.data, static_cast<DWORD>(info.length))) return;
  dataBytes += static_cast<ULONGLONG>(info.length);
}

void WavSink::WriteFailed() {
  Fail(L"writing the file failed: " + DescribeOutputResult(file.Result()));
}

bool WavSink::Write(const void* bytes, DWORD length) {
  if (SUCCEEDED(file.Write(bytes, length))) return true;
  WriteFailed();
  return false;
}

bool WavSink::WriteAt(DWORD offset, DWORD value) {
  if (SUCCEEDED(file.WriteAt(offset, &value, sizeof(value)))) return true;
  WriteFailed();
  return false;
}

// RIFF, WAVE, the fmt chunk (padded to an even length) and the data chunk's
// header, with sizes of 0 until Finish.
bool WavSink::WriteHeader() {
  if (format.empty()) {
    Fail(L"no format reached the renderer before its first sample");
    return false;
  }
  const DWORD zero = 0;
  const DWORD fmtLength = static_cast<DWORD>(format.size());
  const bool pad = fmtLength % 2 != 0;
  if (!Write("RIFF", 4) || !Write(&zero, 4) || !Write("WAVEfmt ", 8) || !Write(&fmtLength, 4) ||
      !Write(format.data(), fmtLength) || (pad && !Write("\0", 1)) || !Write("data", 4) ||
      !Write(&zero, 4)) {
    return false;
  }
  headerBytes = 20 + fmtLength + (pad ? 1 : 0) + 8;
  return true;
}

bool WavSink::Finish(bool keep) {
  if (file.TemporaryPath().empty()) return false;
  bool kept = keep && failure.empty();
  if (kept && headerBytes == 0) kept = WriteHeader();  // nothing came: an empty data chunk
  if (kept) {
    // A data chunk of odd length is padded, outside its size.
    kept = (dataBytes % 2 == 0 || Write("\0", 1)) &&
           WriteAt(4, static_cast<DWORD>(headerBytes - 8 + dataBytes + dataBytes % 2)) &&
           WriteAt(headerBytes - 4, static_cast<DWORD>(dataBytes));
  }
  if (!kept) {
    file.Discard();
    return false;
  }
  if (FAILED(file.Commit())) {
    Fail(L"putting the file in place failed: " + DescribeOutputResult(file.Result()));
    return false;
  }
  return true;
}

}  // namespace tacemo::play
