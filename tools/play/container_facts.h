#pragma once

#include <windows.h>

#include <strmif.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tacemo::play {

// What a media file's own header says, read by the player beside the
// platform: Wine's splitter for Matroska, WebM and MP4 gives every pin the
// file's duration, so a track's own length is known only from here.
enum class ContainerKind {
  kUnknown,  // no header this reader knows: an unknown container, or damaged
  kEmpty,    // 0 bytes
  kWave,
  kFlac,
  kMpegAudio,
  kMp4,
  kMatroska,  // WebM included
  kOgg,
  kAvi,
};

// "Matroska", "MP4" and the like; "unknown" and "empty" for those kinds.
const wchar_t* ContainerName(ContainerKind kind);

struct AudioTrackFacts {
  DWORD samplesPerSec = 0;  // 0 when the header does not say
  WORD channels = 0;
  // The track's own length, when the header states it: a Matroska track's
  // DURATION tag, an MP4 track's presented duration, a WAV's data chunk.
  std::optional<REFERENCE_TIME> length;
  std::wstring codec;  // the container's name for it: "A_VORBIS", "mp4a", ...
  bool pcm = false;    // stored uncompressed: a parser offers it as it is
};

struct ContainerFacts {
  ContainerKind kind = ContainerKind::kUnknown;
  // Every audio track the header lists, in the file's order.
  std::vector<AudioTrackFacts> audioTracks;
  // Whether any non-audio track is listed (video, subtitles): it may be what
  // the file's duration is the length of.
  bool otherTracks = false;
  // The header gives the length exactly (a sample count, a timescale's
  // units); false where the platform can only estimate it, as from an MP3's
  // bit rate when no Xing, Info or VBRI frame counts its frames.
  bool exactLength = false;
  // The header says the file holds no audio at all (a WAV of 0 samples).
  bool holdsNoAudio = false;
  // The container is known but the part of its header that lists the tracks
  // is missing: an MP4 without its movie box, a Matroska file without Tracks.
  bool headerIncomplete = false;
};

// Reads what it can of the file's header; kUnknown on any read failure.
// Reads a bounded amount however large or hostile the file.
ContainerFacts ReadContainerFacts(const std::wstring& path);

// The same over bytes in memory, for the tests: `read` gives up to `size`
// bytes at `offset` and returns how many it gave.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual uint64_t Size() const = 0;
  virtual size_t Read(uint64_t offset, void* buffer, size_t size) const = 0;
};
ContainerFacts ReadContainerFacts(const ByteReader& reader);

}  // namespace tacemo::play
