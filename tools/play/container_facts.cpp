// The file's own header: the container, its audio tracks and their lengths.
// Every read is bounded and checked: the file is outside input.
#include "container_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tacemo::play {

namespace {

// REFERENCE_TIME counts units of 100 ns, so one second is ten million of them.
constexpr REFERENCE_TIME kSecond = 10000000;
// The most one header element is read whole: an MP4 movie box or a Matroska
// Tracks or Tags element. A long film's movie box is a few megabytes.
constexpr uint64_t kMaxElementBytes = 32ull << 20;
// The most top-level elements walked before giving up on finding one.
constexpr int kMaxElements = 100000;

using Bytes = std::vector<uint8_t>;

// A short read counts as failure, so callers may index all size bytes of out once this returns
// true. Size 0 succeeds with an empty buffer and no read.
bool ReadAt(const ByteReader& reader, uint64_t offset, size_t size, Bytes* out) {
  out->assign(size, 0);
  return size == 0 || reader.Read(offset, out->data(), size) == size;
}

// Takes at most 8 bytes, since a ninth would push the first out of the result. The bytes 00 00 01
// 02 give 258, and a count of 0 gives 0.
uint64_t BigEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}
uint32_t LittleEndian32(const uint8_t* bytes) {
  // The top byte is widened to unsigned first, because shifting it as an int could reach the sign
  // bit.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

std::wstring Latin(const uint8_t* bytes, size_t count) {
  std::wstring text;
  for (size_t i = 0; i < count && bytes[i] != 0; ++i) {
    // Bytes outside printable ASCII become question marks, so a damaged file cannot put control
    // characters into a codec name.
    text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<wchar_t>(bytes[i]) : L'?';
  }
  return text;
}

// Converts a count of units into 100 ns steps: 88200 units at 44100 a second are 2 s, or 20000000.
// A zero count or rate means the length is not known. The limit of 1e9 seconds keeps the product
// near 1e16, well inside 64 bits.
std::optional<REFERENCE_TIME> Length(uint64_t units, uint64_t perSecond) {
  if (perSecond == 0 || units == 0) return std::nullopt;
  const double seconds = static_cast<double>(units) / static_cast<double>(perSecond);
  if (!(seconds < 1e9)) return std::nullopt;
  return static_cast<REFERENCE_TIME>(std::llround(seconds * kSecond));
}

// WAVE_FORMAT_PCM, _IEEE_FLOAT, or _EXTENSIBLE, whose subformat is nearly
// always one of the two.
bool IsPcmTag(WORD tag) { return tag == 1 || tag == 3 || tag == 0xFFFE; }

// WAV ------------------------------------------------------------------------

// The data chunk's size is the length the file claims; a writer that could
// not go back to fill it in leaves 0 or all ones, which say nothing.
void ReadWave(const ByteReader& reader, ContainerFacts* facts) {
  facts->kind = ContainerKind::kWave;
  AudioTrackFacts track;
  track.codec = L"WAVE";
  uint32_t avgBytesPerSec = 0;
  // Skips "RIFF", its size and "WAVE". The walk ends at the data chunk, so a format chunk counts
  // only if it comes first, and a file with no data chunk gets no track.
  uint64_t offset = 12;
  Bytes header;
  for (int chunk = 0; chunk < 1000 && ReadAt(reader, offset, 8, &header); ++chunk) {
    const uint32_t size = LittleEndian32(&header[4]);
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= 16) {
      Bytes format;
      if (!ReadAt(reader, offset + 8, 16, &format)) return;
      track.pcm = IsPcmTag(static_cast<WORD>(format[0] | (format[1] << 8)));
      track.channels = static_cast<WORD>(format[2] | (format[3] << 8));
      track.samplesPerSec = LittleEndian32(&format[4]);
      avgBytesPerSec = LittleEndian32(&format[8]);
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      // The min keeps the subtraction from wrapping when the file ends inside the chunk header. In
      // a 44-byte file whose data chunk starts at 36, present is 44 - 44 = 0, so the file is
      // marked as holding no audio.
      const uint64_t present = reader.Size() - std::min(reader.Size(), offset + 8);
      const bool placeholder = size == 0xFFFFFFFFu || (size == 0 && present > 0);
      if (size == 0 && present == 0) facts->holdsNoAudio = true;
      if (!placeholder && avgBytesPerSec != 0) {
        facts->exactLength = true;
        track.length = Length(size, avgBytesPerSec);
        // Length treats zero units as unknown, but an empty data chunk is a known length of zero,
        // so it is set here.
        if (size == 0) track.length = 0;
      }
      facts->audioTracks.push_back(track);
      return;
    }
    // Chunks start at even offsets, so an odd size has a pad byte after it: a size of 5 advances
    // by 8 + 5 + 1 = 14. The sum is made in 64 bits, as a size near the 32-bit top would wrap.
    offset += 8 + static_cast<uint64_t>(size) + (size & 1);
  }
}

// AVI: each stream's header and format in the header list. Its lengths are
// the AVI splitter's own, so only the formats are read.
void ReadAvi(const ByteReader& reader, ContainerFacts* facts) {
  facts->kind = ContainerKind::kAvi;
  Bytes header;
  if (!ReadAt(reader, 12, 12, &header) || std::memcmp(header.data(), "LIST", 4) != 0 ||
      std::memcmp(&header[8], "hdrl", 4) != 0) {
    return;
  }
  const uint32_t size = LittleEndian32(&header[4]);
  // The size includes the four bytes "hdrl" already read, hence at least 4 here and size - 4 bytes
  // read from offset 24.
  if (size < 4 || size > kMaxElementBytes) return;
  Bytes list;
  if (!ReadAt(reader, 24, size - 4, &list)) return;
  // Chunks of the header list, and of each stream list inside it.
  const auto chunks = [&list](size_t begin, size_t end, auto visit) {
    for (size_t at = begin; at + 8 <= end;) {
      const uint32_t length = LittleEndian32(&list[at + 4]);
      // Compared by subtraction, which the loop condition keeps from going below zero; adding
      // length to at could wrap in a 32-bit process. A chunk that overruns its list ends the walk,
      // and what was visited before it stands.
      if (length > end - at - 8) return;
      visit(&list[at], at + 8, static_cast<size_t>(length));
      at += 8 + length + (length & 1);
    }
  };
  chunks(0, list.size(), [&](const uint8_t* id, size_t body, size_t length) {
    if (std::memcmp(id, "LIST", 4) != 0 || length < 4 || std::memcmp(&list[body], "strl", 4) != 0) {
      return;
    }
    bool audio = false;
    AudioTrackFacts track;
    // Starts after the list's own "strl". The stream header decides whether the format is read as
    // audio, so strf has an effect only after strh.
    chunks(body + 4, body + length, [&](const uint8_t* inner, size_t at, size_t count) {
      if (std::memcmp(inner, "strh", 4) == 0 && count >= 4) {
        audio = std::memcmp(&list[at], "auds", 4) == 0;
        if (!audio) facts->otherTracks = true;
      }
      if (std::memcmp(inner, "strf", 4) == 0 && audio && count >= 16) {
        track.pcm = IsPcmTag(static_cast<WORD>(list[at] | (list[at + 1] << 8)));
        track.channels = static_cast<WORD>(list[at + 2] | (list[at + 3] << 8));
        track.samplesPerSec = LittleEndian32(&list[at + 4]);
      }
    });
    if (audio) facts->audioTracks.push_back(track);
  });
}

// FLAC: STREAMINFO, the first metadata block, counts the samples.
void ReadFlac(const ByteReader& reader, ContainerFacts* facts) {
  facts->kind = ContainerKind::kFlac;
  Bytes info;
  // Reads the 4-byte block header and the 34 bytes of STREAMINFO. The mask drops the flag for the
  // last block, leaving the block type, which is 0 for STREAMINFO.
  if (!ReadAt(reader, 4, 4 + 34, &info) || (info[0] & 0x7f) != 0) return;
  // Passes the block header and the 10 bytes of block and frame size limits, to reach the packed
  // rate, channels and sample count.
  const uint8_t* p = &info[4 + 10];
  AudioTrackFacts track;
  track.codec = L"fLaC";
  // The rate takes 20 bits, then come 3 bits of channels less one. Bytes 0A C4 42 give 0xA000 +
  // 0xC40 + 4 = 44100, and the last byte gives 1 + 1 = 2 channels.
  track.samplesPerSec = static_cast<DWORD>((p[0] << 12) | (p[1] << 4) | (p[2] >> 4));
  track.channels = static_cast<WORD>(((p[2] >> 1) & 7) + 1);
  // The count has 36 bits: the low four of p[3] are its top, and the next four bytes the rest.
  const uint64_t samples = (static_cast<uint64_t>(p[3] & 0x0f) << 32) | BigEndian(p + 4, 4);
  // 0 samples: the encoder did not know them.
  if (samples != 0 && track.samplesPerSec != 0) {
    facts->exactLength = true;
    track.length = Length(samples, track.samplesPerSec);
  }
  facts->audioTracks.push_back(track);
}

// MPEG audio: the platform's length is exact where the first frame counts
// the frames (Xing or Info, as LAME writes, or VBRI); otherwise it comes from
// a bit rate, an estimate for a variable one.
void ReadMpegAudio(const ByteReader& reader, uint64_t frameAt, ContainerFacts* facts) {
  facts->kind = ContainerKind::kMpegAudio;
  Bytes frame;
  if (!ReadAt(reader, frameAt, 4, &frame)) return;
  const int version = (frame[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (frame[1] >> 1) & 3;    // 1: layer III
  const int rateIndex = (frame[2] >> 2) & 3;
  const bool mono = (frame[3] >> 6) == 3;
  static const DWORD kRates[3] = {44100, 48000, 32000};
  AudioTrackFacts track;
  track.codec = layer == 1 ? L"mp3" : L"mpeg audio";
  // Both values are reserved in a frame header, and a rate index of 3 would read past the table.
  if (rateIndex < 3 && version != 1) {
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them: index 0 gives 44100, 22050 or
    // 11025.
    track.samplesPerSec = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  }
  track.channels = mono ? 1 : 2;
  // The Xing or Info tag follows the layer III side information, whose size depends on version and
  // channels. It is thus looked for 36 bytes into an MPEG-1 stereo frame, and 21 into a mono one.
  const size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  Bytes tag;
  if (ReadAt(reader, frameAt + 4 + sideInfo, 4, &tag) &&
      (std::memcmp(tag.data(), "Xing", 4) == 0 || std::memcmp(tag.data(), "Info", 4) == 0)) {
    facts->exactLength = true;
  }
  // VBRI sits at a fixed 32 bytes after the frame header, whatever the version or channel count.
  if (ReadAt(reader, frameAt + 4 + 32, 4, &tag) && std::memcmp(tag.data(), "VBRI", 4) == 0) {
    facts->exactLength = true;
  }
  facts->audioTracks.push_back(track);
}

bool IsMpegAudioFrame(const Bytes& b) {
  // Eleven sync bits alone occur often in other data, so reserved layers, versions, bit rates and
  // sample rates are refused too. FF FB 90 passes: MPEG-1, layer III, bit rate index 9, rate index
  // 0.
  return b.size() >= 4 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && ((b[1] >> 1) & 3) != 0 &&
         ((b[1] >> 3) & 3) != 1 && (b[2] >> 4) != 0x0f && ((b[2] >> 2) & 3) != 3;
}

// MP4 ------------------------------------------------------------------------

struct Box {
  // The fifth byte stays zero, so the four copied ones can be used as a C string.
  char type[5] = {};
  size_t body = 0;  // offset of its contents in the buffer
  size_t end = 0;
};

// The boxes inside buffer[begin, end).
std::vector<Box> Boxes(const Bytes& buffer, size_t begin, size_t end) {
  std::vector<Box> boxes;
  size_t at = begin;
  while (at + 8 <= end && boxes.size() < 10000) {
    uint64_t size = BigEndian(&buffer[at], 4);
    size_t header = 8;
    // A 32-bit size of 1 means that a 64-bit size follows the type, and 0 means that the box runs
    // to the end of its parent.
    if (size == 1) {
      if (at + 16 > end) break;
      size = BigEndian(&buffer[at + 8], 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // Keeps body and end inside the range and makes the walk advance by at least a header. A
    // malformed box ends the walk, but the boxes before it are still returned.
    if (size < header || size > end - at) break;
    Box box;
    std::memcpy(box.type, &buffer[at + 4], 4);
    box.body = at + header;
    box.end = at + static_cast<size_t>(size);
    boxes.push_back(box);
    at = box.end;
  }
  return boxes;
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes) {
    if (std::memcmp(box.type, type, 4) == 0) return &box;
  }
  return nullptr;
}

const Box* Path(const Bytes& moov, const Box& from, std::initializer_list<const char*> types,
                std::vector<std::vector<Box>>* keep) {
  // Goes down one level for each type, taking the first box that matches. The result points into a
  // list held by keep, so it is valid only until keep is cleared or destroyed; adding further
  // lists does not move the boxes already found.
  const Box* at = &from;
  for (const char* type : types) {
    keep->push_back(Boxes(moov, at->body, at->end));
    at = Find(keep->back(), type);
    if (at == nullptr) return nullptr;
  }
  return at;
}

void ReadTrak(const Bytes& moov, const Box& trak, uint64_t movieScale, ContainerFacts* facts) {
  std::vector<std::vector<Box>> keep;
  const Box* hdlr = Path(moov, trak, {"mdia", "hdlr"}, &keep);
  // The handler type lies 8 bytes into the body, after version, flags and a reserved field, so 12
  // bytes must be there.
  if (hdlr == nullptr || hdlr->end - hdlr->body < 12) return;
  if (std::memcmp(&moov[hdlr->body + 8], "soun", 4) != 0) {
    facts->otherTracks = true;
    return;
  }
  AudioTrackFacts track;
  // The track's presented duration, after its edit list (which hides the
  // encoder's priming), in the movie's timescale.
  keep.push_back(Boxes(moov, trak.body, trak.end));
  if (const Box* tkhd = Find(keep.back(), "tkhd"); tkhd != nullptr) {
    const size_t body = tkhd->body;
    const bool wide = moov[body] == 1;
    // Version 1 has 64-bit times, which puts the duration after 28 bytes, against 20 in version 0.
    // With a movie timescale of 1000, a duration of 5000 gives 5 s.
    const size_t at = body + (wide ? 4 + 8 + 8 + 4 + 4 : 4 + 4 + 4 + 4 + 4);
    if (at + (wide ? 8 : 4) <= tkhd->end) {
      const uint64_t duration = BigEndian(&moov[at], wide ? 8 : 4);
      // All ones stands for a duration the writer could not tell, so the length stays unset, as it
      // also does for 0.
      if (duration != (wide ? ~0ull : 0xFFFFFFFFull)) track.length = Length(duration, movieScale);
    }
  }
  // Frees the lists hdlr and tkhd point into; neither may be used below.
  keep.clear();
  if (const Box* stsd = Path(moov, trak, {"mdia", "minf", "stbl", "stsd"}, &keep);
      stsd != nullptr && stsd->end - stsd->body >= 8 + 8 + 28) {
    // Passes the version, flags and entry count to the first sample description, the only one
    // read. The 8 + 28 bytes required above cover its box header and the fixed audio fields.
    const size_t entry = stsd->body + 8;
    track.codec = Latin(&moov[entry + 4], 4);
    for (const wchar_t* raw :
         {L"sowt", L"twos", L"lpcm", L"in24", L"in32", L"fl32", L"fl64", L"raw "}) {
      if (track.codec == raw) track.pcm = true;
    }
    track.channels = static_cast<WORD>(BigEndian(&moov[entry + 8 + 16], 2));
    // The rate is a 16.16 fixed-point number, and its first two bytes are the whole hertz.
    track.samplesPerSec = static_cast<DWORD>(BigEndian(&moov[entry + 8 + 24], 2));
  }
  facts->audioTracks.push_back(track);
}

void ReadMp4(const ByteReader& reader, ContainerFacts* facts) {
  facts->kind = ContainerKind::kMp4;
  // The early returns below, and a walk that finds no movie box, leave this set.
  facts->headerIncomplete = true;  // until the movie box is read
  uint64_t at = 0;
  Bytes header;
  // Sixteen bytes cover the type and also the 64-bit size, when there is one.
  for (int box = 0; box < kMaxElements && ReadAt(reader, at, 16, &header); ++box) {
    uint64_t size = BigEndian(&header[0], 4);
    if (size == 1) size = BigEndian(&header[8], 8);
    if (size == 0) size = reader.Size() - at;
    // A size below 8 could stop the walk from advancing, and one past the end of the file would
    // make the later subtractions from Size() wrap.
    if (size < 8 || size > reader.Size() - at) return;
    if (std::memcmp(&header[4], "moov", 4) == 0) {
      if (size > kMaxElementBytes) return;
      Bytes moov;
      if (!ReadAt(reader, at, static_cast<size_t>(size), &moov)) return;
      // The buffer starts with the movie box's own header, so the first box parsed is the movie
      // box and its contents are one level down.
      const std::vector<Box> top = Boxes(moov, 0, moov.size());
      if (top.empty()) return;
      facts->headerIncomplete = false;
      const std::vector<Box> inside = Boxes(moov, top[0].body, top[0].end);
      uint64_t movieScale = 0;
      // Looked up before the tracks are visited, because their durations are in this timescale
      // whatever order the boxes come in. Version 1 ends the timescale at byte 24, which is why 24
      // are required.
      if (const Box* mvhd = Find(inside, "mvhd"); mvhd != nullptr && mvhd->end - mvhd->body >= 24) {
        const bool wide = moov[mvhd->body] == 1;
        movieScale = BigEndian(&moov[mvhd->body + (wide ? 20 : 12)], 4);
      }
      facts->exactLength = movieScale != 0;
      for (const Box& trak : inside) {
        if (std::memcmp(trak.type, "trak", 4) == 0) ReadTrak(moov, trak, movieScale, facts);
      }
      return;
    }
    // Passes over the box without reading its contents, so a movie box written after gigabytes of
    // media costs only a few small reads.
    at += size;
  }
}

// Matroska -------------------------------------------------------------------

constexpr uint32_t kSegment = 0x18538067;
// These ids include their length-marker bits, just as ParseElement returns them: 0xAE is a
// one-byte id and 0x4DBB a two-byte one.
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackUid = 0x73C5;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kChannels = 0x9F;
constexpr uint32_t kTags = 0x1254C367;
constexpr uint32_t kTag = 0x7373;
constexpr uint32_t kTargets = 0x63C0;
constexpr uint32_t kTagTrackUid = 0x63C5;
constexpr uint32_t kSimpleTag = 0x67C8;
constexpr uint32_t kTagName = 0x45A3;
constexpr uint32_t kTagString = 0x4487;
constexpr uint32_t kCluster = 0x1F43B675;
// No coded size can equal this, as the longest form carries only 56 bits of value.
constexpr uint64_t kUnknownSize = ~0ull;

struct Element {
  uint32_t id = 0;
  uint64_t size = 0;  // kUnknownSize when the writer did not know it
  size_t header = 0;  // bytes of id and size
};

// An element's id and size at bytes[0, available).
bool ParseElement(const uint8_t* bytes, size_t available, Element* element) {
  if (available == 0) return false;
  // The number of leading zero bits in the first byte gives the id's length: 0x1A is 00011010, so
  // three zeros make it 4 bytes. More than 4 is not accepted, and at least one byte must be left
  // for the size.
  int idLength = 1;
  while (idLength <= 4 && !(bytes[0] & (0x80 >> (idLength - 1)))) ++idLength;
  if (idLength > 4 || static_cast<size_t>(idLength) >= available) return false;
  element->id = static_cast<uint32_t>(BigEndian(bytes, idLength));
  const uint8_t first = bytes[idLength];
  int sizeLength = 1;
  while (sizeLength <= 8 && !(first & (0x80 >> (sizeLength - 1)))) ++sizeLength;
  if (sizeLength > 8 || static_cast<size_t>(idLength + sizeLength) > available) return false;
  // The marker bit is removed from a size, though not from an id. The bytes 41 00 have a two-byte
  // length, so the mask leaves 1 and the result is 256.
  uint64_t size = first & (0xff >> sizeLength);
  // All value bits set means an unknown size: FF leaves 0x7F, which equals 0xFF >> 1. Longer forms
  // need their remaining bytes to be FF too.
  bool allOnes = size == (0xffu >> sizeLength);
  for (int i = 1; i < sizeLength; ++i) {
    size = (size << 8) | bytes[idLength + i];
    allOnes = allOnes && bytes[idLength + i] == 0xff;
  }
  element->size = allOnes ? kUnknownSize : size;
  element->header = static_cast<size_t>(idLength + sizeLength);
  return true;
}

// Calls visit(id, body, bodySize) for each child of buffer[begin, end).
template <class Visit>
void Children(const Bytes& buffer, size_t begin, size_t end, Visit visit) {
  size_t at = begin;
  for (int count = 0; at < end && count < kMaxElements; ++count) {
    Element element;
    if (!ParseElement(&buffer[at], end - at, &element)) return;
    const size_t body = at + element.header;
    // A child of unknown size, or one that claims more than its parent holds, is cut at the
    // parent's end, so visitors can rely on body + size staying within the range.
    const size_t size =
        element.size == kUnknownSize || element.size > end - body ? end - body : element.size;
    visit(element.id, body, size);
    at = body + size;
  }
}

uint64_t UnsignedAt(const Bytes& buffer, size_t body, size_t size) {
  // An integer longer than 8 bytes gives 0, the same as an absent one.
  return size <= 8 ? BigEndian(&buffer[body], size) : 0;
}

double FloatAt(const Bytes& buffer, size_t body, size_t size) {
  // Matroska floats have 4 or 8 bytes, big-endian. The bits are copied rather than cast, and other
  // sizes give 0, which ReadTracks refuses as a rate.
  if (size == 4) {
    const uint32_t bits = static_cast<uint32_t>(BigEndian(&buffer[body], 4));
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  if (size == 8) {
    const uint64_t bits = BigEndian(&buffer[body], 8);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  return 0;
}

// "01:02:03.250000000", as muxers write a track's DURATION tag.
std::optional<REFERENCE_TIME> ParseDurationTag(const std::string& text) {
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  // Catches a character after the seconds: "01:02:03.25" fills three fields and is accepted, while
  // "01:02:03.25x" fills four and is refused. The accepted text is 3723.25 s, or 37232500000
  // units.
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u:%u:%lf%c", &hours, &minutes, &seconds, &tail) != 3 ||
      minutes >= 60 || !(seconds >= 0 && seconds < 60) || hours > 1000000) {
    return std::nullopt;
  }
  return static_cast<REFERENCE_TIME>(
      std::llround((hours * 3600.0 + minutes * 60.0 + seconds) * kSecond));
}

// A track between the two passes: ReadTracks fills in the uid, and ReadTags uses it to find the
// track its duration belongs to.
struct MatroskaTrack {
  uint64_t uid = 0;
  uint64_t type = 0;  // 2: audio
  AudioTrackFacts facts;
};

void ReadTracks(const Bytes& buffer, std::vector<MatroskaTrack>* tracks) {
  Children(buffer, 0, buffer.size(), [&](uint32_t id, size_t body, size_t size) {
    if (id != kTrackEntry) return;
    MatroskaTrack track;
    Children(buffer, body, body + size, [&](uint32_t field, size_t at, size_t length) {
      if (field == kTrackUid) track.uid = UnsignedAt(buffer, at, length);
      if (field == kTrackType) track.type = UnsignedAt(buffer, at, length);
      if (field == kCodecId) {
        track.facts.codec = Latin(&buffer[at], length);
        track.facts.pcm = track.facts.codec.rfind(L"A_PCM/", 0) == 0;
      }
      if (field != kAudio) return;
      Children(buffer, at, at + length, [&](uint32_t audio, size_t from, size_t count) {
        if (audio == kSamplingFrequency) {
          const double rate = FloatAt(buffer, from, count);
          // The bounds keep the conversion to DWORD in range, and adding 0.5 rounds to the nearest
          // hertz.
          if (rate > 0 && rate < 1e7) track.facts.samplesPerSec = static_cast<DWORD>(rate + 0.5);
        }
        if (audio == kChannels)
          track.facts.channels = static_cast<WORD>(UnsignedAt(buffer, from, count));
      });
    });
    // Tracks that are not audio are kept as well, since ReadMatroska reports their presence from
    // this list.
    tracks->push_back(track);
  });
}

void ReadTags(const Bytes& buffer, std::vector<MatroskaTrack>* tracks) {
  Children(buffer, 0, buffer.size(), [&](uint32_t id, size_t body, size_t size) {
    if (id != kTag) return;
    uint64_t uid = 0;
    std::optional<REFERENCE_TIME> duration;
    Children(buffer, body, body + size, [&](uint32_t field, size_t at, size_t length) {
      if (field == kTargets) {
        Children(buffer, at, at + length, [&](uint32_t target, size_t from, size_t count) {
          if (target == kTagTrackUid) uid = UnsignedAt(buffer, from, count);
        });
      }
      if (field != kSimpleTag) return;
      // Name and value are collected before they are compared, because either may come first
      // inside the tag.
      std::string name, value;
      Children(buffer, at, at + length, [&](uint32_t tag, size_t from, size_t count) {
        if (tag == kTagName) name.assign(reinterpret_cast<const char*>(&buffer[from]), count);
        if (tag == kTagString) value.assign(reinterpret_cast<const char*>(&buffer[from]), count);
      });
      if (name == "DURATION") duration = ParseDurationTag(value);
    });
    // A tag without a track uid describes the file or something else in it, so its duration must
    // not be given to a track whose own uid was missing and is also 0.
    if (uid == 0 || !duration) return;
    for (MatroskaTrack& track : *tracks) {
      if (track.uid == uid) track.facts.length = duration;
    }
  });
}

// Reads an element's body at `offset` of the file, when it has one of the
// ids wanted and fits the bound.
bool ReadElement(const ByteReader& reader, uint64_t offset, uint32_t wanted, Bytes* body) {
  // An id takes at most 4 bytes and a size at most 8, so 12 hold the longest header.
  Bytes header;
  if (!ReadAt(reader, offset, 12, &header)) return false;
  Element element;
  // The offset may come from a seek head, which can be stale or wrong, so the id is checked before
  // the body is believed.
  if (!ParseElement(header.data(), header.size(), &element) || element.id != wanted ||
      element.size == kUnknownSize || element.size > kMaxElementBytes) {
    return false;
  }
  return ReadAt(reader, offset + element.header, static_cast<size_t>(element.size), body);
}

void ReadMatroska(const ByteReader& reader, uint64_t segmentAt, ContainerFacts* facts) {
  facts->kind = ContainerKind::kMatroska;
  Bytes header;
  Element segment;
  if (!ReadAt(reader, segmentAt, 12, &header) || !ParseElement(header.data(), 12, &segment) ||
      segment.id != kSegment) {
    return;
  }
  // Seek positions count from here, the first byte after the Segment's header, not from the start
  // of the file.
  const uint64_t data = segmentAt + segment.header;
  // Walks the segment's top level up to its first cluster, then follows the
  // seek head to what a muxer wrote after the clusters (mkvmerge's tags).
  uint64_t tracksAt = 0, tagsAt = 0;
  bool info = false;
  uint64_t at = data;
  for (int count = 0; count < kMaxElements && ReadAt(reader, at, 12, &header); ++count) {
    Element element;
    // Without a size the next element cannot be found, so the walk stops with what it has. A
    // cluster written to a live stream is one such case.
    if (!ParseElement(header.data(), 12, &element) || element.size == kUnknownSize) break;
    // An element met on the walk replaces an offset from the seek head, while the seek head fills
    // in only offsets still at 0. Zero can mean "not found" because the segment's contents start
    // after its header.
    if (element.id == kTracks) tracksAt = at;
    if (element.id == kTags) tagsAt = at;
    if (element.id == kInfo) info = true;
    if (element.id == kSeekHead && element.size <= kMaxElementBytes) {
      Bytes seekHead;
      if (ReadAt(reader, at + element.header, static_cast<size_t>(element.size), &seekHead)) {
        Children(seekHead, 0, seekHead.size(), [&](uint32_t id, size_t body, size_t size) {
          if (id != kSeek) return;
          uint32_t target = 0;
          uint64_t position = 0;
          Children(seekHead, body, body + size, [&](uint32_t field, size_t from, size_t length) {
            if (field == kSeekId)
              target = static_cast<uint32_t>(UnsignedAt(seekHead, from, length));
            if (field == kSeekPosition) position = UnsignedAt(seekHead, from, length);
          });
          if (target == kTracks && tracksAt == 0) tracksAt = data + position;
          if (target == kTags && tagsAt == 0) tagsAt = data + position;
        });
      }
    }
    // Clusters hold the media itself, and walking through them could take a very long time in a
    // large file.
    if (element.id == kCluster) break;
    at += element.header + element.size;
  }
  Bytes body;
  std::vector<MatroskaTrack> tracks;
  // Without its tracks the file yields no track facts, so the header is reported as incomplete.
  // Missing or unreadable tags below only leave the track lengths unset.
  if (tracksAt == 0 || !ReadElement(reader, tracksAt, kTracks, &body)) {
    facts->headerIncomplete = true;
    return;
  }
  // Must run before ReadTags, which adds durations to the tracks listed here.
  ReadTracks(body, &tracks);
  if (tagsAt != 0 && ReadElement(reader, tagsAt, kTags, &body)) ReadTags(body, &tracks);
  // The segment's duration is in its Info, exact to the timestamp scale.
  facts->exactLength = info;
  for (const MatroskaTrack& track : tracks) {
    if (track.type == 2) {
      facts->audioTracks.push_back(track.facts);
    } else {
      facts->otherTracks = true;
    }
  }
}

// Matroska's EBML header, then its Segment.
void ReadEbml(const ByteReader& reader, ContainerFacts* facts) {
  Bytes header;
  Element ebml;
  if (!ReadAt(reader, 0, 12, &header) || !ParseElement(header.data(), 12, &ebml) ||
      ebml.size == kUnknownSize) {
    return;
  }
  // The Segment is expected right after the EBML header; ReadMatroska checks its id before it
  // reads on.
  ReadMatroska(reader, ebml.header + ebml.size, facts);
}

// Borrows the handle: whoever opened the file closes it, after this reader's last use.
class FileReader : public ByteReader {
 public:
  explicit FileReader(HANDLE file) : file(file) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size)) bytes = static_cast<uint64_t>(size.QuadPart);
  }
  uint64_t Size() const override { return bytes; }
  size_t Read(uint64_t offset, void* buffer, size_t size) const override {
    // The size limit keeps the cast to DWORD exact, and an offset at or past the end reads
    // nothing.
    if (offset >= bytes || size > 0x7fffffff) return 0;
    // The offset goes with the request, so a read needs no seek first and does not depend on where
    // the previous one ended.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(size), &read, &at)) return 0;
    return read;
  }

 private:
  HANDLE file;
  uint64_t bytes = 0;
};

}  // namespace

const wchar_t* ContainerName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::kEmpty:
      return L"empty";
    case ContainerKind::kWave:
      return L"WAV";
    case ContainerKind::kFlac:
      return L"FLAC";
    case ContainerKind::kMpegAudio:
      return L"MPEG audio";
    case ContainerKind::kMp4:
      return L"MP4";
    case ContainerKind::kMatroska:
      return L"Matroska";
    case ContainerKind::kOgg:
      return L"Ogg";
    case ContainerKind::kAvi:
      return L"AVI";
    case ContainerKind::kUnknown:
      break;
  }
  return L"unknown";
}

ContainerFacts ReadContainerFacts(const ByteReader& reader) {
  ContainerFacts facts;
  if (reader.Size() == 0) {
    facts.kind = ContainerKind::kEmpty;
    return facts;
  }
  Bytes magic;
  // A file of 4 to 11 bytes is still examined with what it has; below 4 the facts keep their
  // defaults.
  if (!ReadAt(reader, 0, std::min<uint64_t>(reader.Size(), 12), &magic) || magic.size() < 4) {
    return facts;
  }
  const auto is = [&](size_t at, const char* text) {
    // Checks the length first, so a signature that would run past a short file's end simply does
    // not match.
    return magic.size() >= at + std::strlen(text) &&
           std::memcmp(&magic[at], text, std::strlen(text)) == 0;
  };
  if (is(0, "RIFF") && is(8, "WAVE")) {
    ReadWave(reader, &facts);
  } else if (is(0, "RIFF") && is(8, "AVI ")) {
    ReadAvi(reader, &facts);
  } else if (is(0, "fLaC")) {
    ReadFlac(reader, &facts);
  } else if (is(0, "OggS")) {
    facts.kind = ContainerKind::kOgg;
  } else if (magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF && magic[3] == 0xA3) {
    ReadEbml(reader, &facts);
  } else if (is(4, "ftyp") || is(4, "moov") || is(4, "mdat") || is(4, "free")) {
    ReadMp4(reader, &facts);
  } else {
    // MPEG audio, after an ID3v2 tag when there is one.
    uint64_t frameAt = 0;
    if (is(0, "ID3") && magic.size() >= 10) {
      // The tag's size has 7 bits in each byte: 00 00 02 01 is 2 * 128 + 1 = 257, and the 10-byte
      // tag header puts the first frame at 267.
      frameAt = 10 + ((magic[6] & 0x7f) << 21 | (magic[7] & 0x7f) << 14 | (magic[8] & 0x7f) << 7 |
                      (magic[9] & 0x7f));
      if (magic[5] & 0x10) frameAt += 10;  // a footer
    }
    Bytes frame;
    if (ReadAt(reader, frameAt, 4, &frame) && IsMpegAudioFrame(frame)) {
      ReadMpegAudio(reader, frameAt, &facts);
    }
  }
  return facts;
}

ContainerFacts ReadContainerFacts(const std::wstring& path) {
  // Sharing for writing lets a file be examined while another program still has it open to write.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ContainerFacts();
  ContainerFacts facts;
  // Only regular files: a pipe or a device would block or never end.
  if (GetFileType(file) == FILE_TYPE_DISK) facts = ReadContainerFacts(FileReader(file));
  CloseHandle(file);
  return facts;
}

}  // namespace tacemo::play
