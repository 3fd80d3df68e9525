/*
 * Fills in PCM wave formats, turns durations into byte counts, and wraps a format in a media type;
 * the block alignment held in the format supplies both the byte counts and the media type's sample
 * size.
 */
#include "doubles/pcm_type.h"

#include <uuids.h>

namespace tacemo::testing {

WAVEFORMATEX PcmFormat(DWORD samplesPerSec, WORD channels, WORD bitsPerSample) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = samplesPerSec;
  format.wBitsPerSample = bitsPerSample;
  format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  format.nAvgBytesPerSec = samplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  return format;
}

long PcmBytes(const WAVEFORMATEX& format, REFERENCE_TIME duration) {
  // The integer division drops a partial frame: 15 ms at 44100 Hz is 661.5 frames, so 661, or 2644
  // bytes at 4 bytes a frame.
  const LONGLONG frames = duration * format.nSamplesPerSec / 10000000;
  return static_cast<long>(frames * format.nBlockAlign);
}

PcmType::PcmType(DWORD rate, WORD channels, WORD bits) : PcmType(PcmFormat(rate, channels, bits)) {}

PcmType::PcmType(const WAVEFORMATEX& pcm) : format(pcm) {
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = format.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof(format);
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
}

}  // namespace tacemo::testing
