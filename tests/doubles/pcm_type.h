#pragma once

#include <windows.h>

#include <mmreg.h>
#include <strmif.h>

namespace tacemo::testing {

// The format block of integer PCM (WAVE_FORMAT_PCM) with its derived fields.
WAVEFORMATEX PcmFormat(DWORD samplesPerSec, WORD channels, WORD bitsPerSample);

// Bytes of `duration` (100 ns units) of audio in `format`, in whole frames.
long PcmBytes(const WAVEFORMATEX& format, REFERENCE_TIME duration);

// An audio/PCM media type of FORMAT_WaveFormatEx whose pbFormat points at its
// own format block: 48 kHz stereo 16-bit unless asked otherwise. Not copyable,
// since the record points into itself.
class PcmType {
 public:
  explicit PcmType(DWORD rate = 48000, WORD channels = 2, WORD bits = 16);
  explicit PcmType(const WAVEFORMATEX& format);
  PcmType(const PcmType&) = delete;
  PcmType& operator=(const PcmType&) = delete;

  const AM_MEDIA_TYPE* Get() const { return &type; }
  AM_MEDIA_TYPE* Get() { return &type; }
  const WAVEFORMATEX& Format() const { return format; }

 private:
  WAVEFORMATEX format = {};
  AM_MEDIA_TYPE type = {};
};

}  // namespace tacemo::testing
