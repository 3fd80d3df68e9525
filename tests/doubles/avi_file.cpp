/*
 * Builds a complete AVI file in memory, then writes it to disk. WriteAvi settles the list of
 * tracks, makes a header list for each stream, and lays down the data a tenth of a second at a
 * time while noting each chunk in the index. The helpers for block size and frames per chunk serve
 * both the headers and the data, so the two use the same units. The target is opened only once
 * everything is built, so a rejected layout leaves an existing file alone.
 */
#include "doubles/avi_file.h"

#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/riff_bytes.h"

namespace tacemo::testing {

using support::FileHandle;
using support::PutChunk;
using support::PutList;
using support::PutLittleEndian;
using support::PutPcmFormat;
using support::PutTag;
using support::RiffBytes;
using support::WriteAll;

namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 24;
constexpr uint32_t kFramesPerSecond = 10;
// 32 * 24 * 3 = 2304 bytes. A row takes 96 bytes, already a multiple of 4, so the rows need none
// of the padding a DIB otherwise has.
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kAviIndexKeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr uint32_t kAviHasIndex = 0x10;       // AVIF_HASINDEX

using Bytes = RiffBytes;

// AVISTREAMHEADER with its frame rectangle.
Bytes StreamHeader(const char* type, const char* handler, uint32_t scale, uint32_t rate,
                   uint32_t length, uint32_t bufferSize, uint32_t sampleSize, uint16_t right,
                   uint16_t bottom) {
  Bytes header;
  PutTag(&header, type);
  if (handler != nullptr) {
    PutTag(&header, handler);
  } else {
    PutLittleEndian(&header, 0, 4);
  }
  PutLittleEndian(&header, 0, 4);  // flags
  PutLittleEndian(&header, 0, 2);  // priority
  PutLittleEndian(&header, 0, 2);  // language
  PutLittleEndian(&header, 0, 4);  // initial frames
  PutLittleEndian(&header, scale, 4);
  PutLittleEndian(&header, rate, 4);
  PutLittleEndian(&header, 0, 4);  // start
  PutLittleEndian(&header, length, 4);
  PutLittleEndian(&header, bufferSize, 4);
  PutLittleEndian(&header, 0xFFFFFFFF, 4);  // quality: default
  PutLittleEndian(&header, sampleSize, 4);
  PutLittleEndian(&header, 0, 2);
  PutLittleEndian(&header, 0, 2);
  PutLittleEndian(&header, right, 2);
  PutLittleEndian(&header, bottom, 2);
  return header;
}

Bytes VideoStreamList(uint32_t frames) {
  Bytes format;  // BITMAPINFOHEADER
  PutLittleEndian(&format, 40, 4);
  PutLittleEndian(&format, kWidth, 4);
  PutLittleEndian(&format, kHeight, 4);
  PutLittleEndian(&format, 1, 2);
  PutLittleEndian(&format, 24, 2);
  PutLittleEndian(&format, BI_RGB, 4);
  PutLittleEndian(&format, kFrameBytes, 4);
  for (int i = 0; i < 4; ++i) PutLittleEndian(&format, 0, 4);
  Bytes list;
  PutChunk(
      &list, "strh",
      StreamHeader("vids", "DIB ", 1, kFramesPerSecond, frames, kFrameBytes, 0, kWidth, kHeight));
  PutChunk(&list, "strf", format);
  return list;
}

uint32_t AudioBlock(const AviAudioTrack& track) { return track.channels * kAviAudioBits / 8; }
uint32_t AudioFramesPerChunk(const AviAudioTrack& track) {
  return track.sampleRate / kFramesPerSecond;
}

Bytes AudioStreamList(const AviAudioTrack& track) {
  const uint32_t block = AudioBlock(track);
  // Multiplies before dividing, so that tenths survive: 1000 ms at 8 kHz gives 10 chunks of 800
  // frames, 8000 in all. It counts durationMs, not writtenMs, so a track cut short still claims
  // its full length.
  const uint32_t frames = track.durationMs * kFramesPerSecond / 1000 * AudioFramesPerChunk(track);
  Bytes format;  // WAVEFORMATEX
  PutPcmFormat(&format, track.channels, track.sampleRate, kAviAudioBits);
  PutLittleEndian(&format, 0, 2);  // cbSize
  Bytes list;
  // Rate over scale is the number of frames a second: 16000 / 2 = 8000 for the default mono track.
  // The length is therefore counted in blocks, not bytes.
  PutChunk(&list, "strh",
           StreamHeader("auds", nullptr, block, track.sampleRate * block, frames,
                        AudioFramesPerChunk(track) * block, block, 0, 0));
  PutChunk(&list, "strf", format);
  return list;
}

// "00db" for video, "01wb" for audio: the stream number, then the kind.
void ChunkId(char* id, int stream, bool video) {
  id[0] = static_cast<char>('0' + stream / 10);
  id[1] = static_cast<char>('0' + stream % 10);
  id[2] = video ? 'd' : 'w';
  id[3] = 'b';
  id[4] = '\0';
}

}  // namespace

HRESULT WriteAvi(const std::wstring& path, const AviLayout& layout) {
  // A negative count has to be turned away here, since the cast to size_t below would make it
  // huge.
  if (layout.tracks.empty() && layout.audioStreams < 0) return E_INVALIDARG;
  std::vector<AviAudioTrack> tracks = layout.tracks;
  if (tracks.empty()) {
    AviAudioTrack alike;
    alike.durationMs = layout.durationMs;
    tracks.assign(static_cast<size_t>(layout.audioStreams), alike);
  }
  const int streams = (layout.video ? 1 : 0) + static_cast<int>(tracks.size());
  if (streams == 0) return E_INVALIDARG;
  uint32_t chunks = layout.video ? layout.durationMs * kFramesPerSecond / 1000 : 0;
  for (const AviAudioTrack& track : tracks) {
    // The longest stream sets the number of rounds. Video, when present, gets a frame in each of
    // them, so its header takes this count too, even if layout.durationMs is shorter.
    chunks = std::max<uint32_t>(chunks, track.durationMs * kFramesPerSecond / 1000);
  }
  const auto trackOf = [&](int stream) -> const AviAudioTrack& {
    // With video, stream 1 is track 0; without it, stream 0 is. Not to be called for the video
    // stream itself.
    return tracks[static_cast<size_t>(stream - (layout.video ? 1 : 0))];
  };

  Bytes streamLists;
  for (int stream = 0; stream < streams; ++stream) {
    const bool video = layout.video && stream == 0;
    PutList(&streamLists, "strl",
            video ? VideoStreamList(chunks) : AudioStreamList(trackOf(stream)));
  }
  Bytes mainHeader;  // MainAVIHeader
  PutLittleEndian(&mainHeader, 1000000 / kFramesPerSecond, 4);
  PutLittleEndian(&mainHeader, 0, 4);
  PutLittleEndian(&mainHeader, 0, 4);
  PutLittleEndian(&mainHeader, kAviHasIndex, 4);
  PutLittleEndian(&mainHeader, chunks, 4);
  PutLittleEndian(&mainHeader, 0, 4);
  PutLittleEndian(&mainHeader, static_cast<uint32_t>(streams), 4);
  PutLittleEndian(&mainHeader, 0, 4);
  PutLittleEndian(&mainHeader, layout.video ? kWidth : 0, 4);
  PutLittleEndian(&mainHeader, layout.video ? kHeight : 0, 4);
  for (int i = 0; i < 4; ++i) PutLittleEndian(&mainHeader, 0, 4);
  Bytes headers;
  PutChunk(&headers, "avih", mainHeader);
  headers.insert(headers.end(), streamLists.begin(), streamLists.end());

  Bytes movie;
  Bytes index;
  for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
    for (int stream = 0; stream < streams; ++stream) {
      const bool video = layout.video && stream == 0;
      Bytes data;
      if (video) {
        // A solid frame whose shade differs from its neighbours'. The byte wraps: chunk 13 gives
        // 260, stored as 4.
        data.assign(kFrameBytes, static_cast<BYTE>(chunk * 20));
      } else {
        const AviAudioTrack& track = trackOf(stream);
        const DWORD writtenMs = track.writtenMs != 0 ? track.writtenMs : track.durationMs;
        // With writtenMs at 300, chunks 0 to 2 are written and the rest skipped, without an index
        // entry either, while the other streams go on.
        if (chunk >= writtenMs * kFramesPerSecond / 1000) continue;
        const uint32_t frames = AudioFramesPerChunk(track);
        for (uint32_t i = 0; i < frames; ++i) {
          // The frame number counts from the start of the stream, not of the chunk, so the tone
          // runs on without a jump at chunk bounds.
          const double t = static_cast<double>(chunk * frames + i) / track.sampleRate;
          // Negative samples wrap to their 16-bit two's complement form: -3000 is stored as 62536.
          const auto value = static_cast<uint16_t>(std::lround(3000 * std::sin(2 * kPi * 440 * t)));
          for (WORD channel = 0; channel < track.channels; ++channel) {
            PutLittleEndian(&data, value, 2);
          }
        }
      }
      char id[5];
      ChunkId(id, stream, video);
      // The index entry comes before the chunk is appended, because its offset is the size of
      // movie so far. The first entry gets 4; after one video frame the next gets 4 + 8 + 2304 =
      // 2316, the 8 being the chunk's tag and size.
      PutTag(&index, id);
      PutLittleEndian(&index, kAviIndexKeyFrame, 4);
      PutLittleEndian(&index, static_cast<uint32_t>(4 + movie.size()), 4);  // from the "movi" tag
      PutLittleEndian(&index, static_cast<uint32_t>(data.size()), 4);
      PutChunk(&movie, id, data);
    }
  }

  Bytes body;
  PutTag(&body, "AVI ");
  PutList(&body, "hdrl", headers);
  PutList(&body, "movi", movie);
  PutChunk(&body, "idx1", index);
  Bytes file;
  PutChunk(&file, "RIFF", body);

  const FileHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.Get() == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  return WriteAll(handle.Get(), file);
}

}  // namespace tacemo::testing
