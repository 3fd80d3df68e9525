// The player's reading of a file's own header, on headers built here: the
// claims each format makes of its length, and hostile bytes behind every
// magic the reader knows. Real Matroska, WebM and MP4 files are read by the
// container script test.

#include "container_facts.h"

#include <windows.h>

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace tacemo::play {
namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uint64_t Size() const override { return bytes.size(); }
  size_t Read(uint64_t offset, void* buffer, size_t size) const override {
    ++reads;
    if (offset >= bytes.size()) return 0;
    const size_t count = std::min<size_t>(size, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, count);
    return count;
  }
  mutable int reads = 0;

 private:
  std::vector<uint8_t> bytes;
};

void Put32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutText(std::vector<uint8_t>* bytes, const char* text) {
  bytes->insert(bytes->end(), text, text + std::strlen(text));
}

// A 16-bit mono WAV at 8000 Hz whose data chunk claims `claimed` bytes and
// holds `present`.
std::vector<uint8_t> Wave(uint32_t claimed, size_t present) {
  std::vector<uint8_t> bytes;
  PutText(&bytes, "RIFF");
  Put32(&bytes, 36 + claimed);
  PutText(&bytes, "WAVEfmt ");
  Put32(&bytes, 16);
  const uint8_t format[16] = {1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0};
  bytes.insert(bytes.end(), format, format + 16);
  PutText(&bytes, "data");
  Put32(&bytes, claimed);
  bytes.resize(bytes.size() + present, 0);
  return bytes;
}

TEST(ContainerFactsTest, WaveDataChunkIsTheLengthClaimed) {
  struct Case {
    const char* name;
    uint32_t claimed;
    size_t present;
    std::optional<REFERENCE_TIME> length;
    bool holdsNoAudio;
  };
  const Case cases[] = {
      {"whole", 32000, 32000, 2 * kSecond, false},
      {"cut short", 32000, 16000, 2 * kSecond, false},
      {"no samples", 0, 0, 0, true},
      // A writer that could not go back to fill the size in.
      {"placeholder zero", 0, 16000, std::nullopt, false},
      {"placeholder all ones", 0xFFFFFFFFu, 16000, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContainerFacts facts = ReadContainerFacts(MemoryReader(Wave(c.claimed, c.present)));
    EXPECT_EQ(ContainerKind::kWave, facts.kind);
    ASSERT_EQ(1u, facts.audioTracks.size());
    EXPECT_EQ(8000u, facts.audioTracks[0].samplesPerSec);
    EXPECT_EQ(1, facts.audioTracks[0].channels);
    EXPECT_EQ(c.length, facts.audioTracks[0].length);
    EXPECT_EQ(c.length.has_value(), facts.exactLength);
    EXPECT_EQ(c.holdsNoAudio, facts.holdsNoAudio);
  }
}

TEST(ContainerFactsTest, FlacStreamInfoCountsTheSamples) {
  for (const uint32_t samples : {88200u, 0u}) {
    SCOPED_TRACE(samples);
    std::vector<uint8_t> bytes;
    PutText(&bytes, "fLaC");
    const uint8_t header[4] = {0x80, 0, 0, 34};  // the last block, STREAMINFO, 34 bytes
    bytes.insert(bytes.end(), header, header + 4);
    uint8_t info[34] = {};
    // 44100 Hz (20 bits), 2 channels (3 bits, less one), 16 bits (5, less one), 36-bit count.
    info[10] = 0x0a;
    info[11] = 0xc4;
    info[12] = 0x42;
    info[13] = 0xf0;
    for (int i = 0; i < 4; ++i) info[14 + i] = static_cast<uint8_t>(samples >> (24 - 8 * i));
    bytes.insert(bytes.end(), info, info + 34);
    const ContainerFacts facts = ReadContainerFacts(MemoryReader(bytes));
    EXPECT_EQ(ContainerKind::kFlac, facts.kind);
    ASSERT_EQ(1u, facts.audioTracks.size());
    EXPECT_EQ(44100u, facts.audioTracks[0].samplesPerSec);
    EXPECT_EQ(2, facts.audioTracks[0].channels);
    if (samples == 0) {
      EXPECT_FALSE(facts.audioTracks[0].length.has_value());  // the encoder did not know
    } else {
      EXPECT_EQ(2 * kSecond, facts.audioTracks[0].length);
    }
  }
}

// An MPEG-1 layer III frame at 44.1 kHz stereo, after an ID3v2 tag, with the
// tag LAME writes in its first frame, or none.
TEST(ContainerFactsTest, MpegAudioLengthIsExactOnlyWhereTheFramesAreCounted) {
  for (const char* tag : {"Xing", "Info", "none"}) {
    SCOPED_TRACE(tag);
    std::vector<uint8_t> bytes;
    PutText(&bytes, "ID3");
    const uint8_t id3[7] = {4, 0, 0, 0, 0, 0, 20};  // version, flags, a 20-byte body
    bytes.insert(bytes.end(), id3, id3 + 7);
    bytes.resize(bytes.size() + 20, 0);
    const uint8_t frame[4] = {0xff, 0xfb, 0x90, 0x00};
    bytes.insert(bytes.end(), frame, frame + 4);
    bytes.resize(bytes.size() + 32, 0);  // side information
    PutText(&bytes, std::strcmp(tag, "none") == 0 ? "\x01\x02\x03\x04" : tag);
    bytes.resize(bytes.size() + 400, 0);
    const ContainerFacts facts = ReadContainerFacts(MemoryReader(bytes));
    EXPECT_EQ(ContainerKind::kMpegAudio, facts.kind);
    EXPECT_EQ(std::strcmp(tag, "none") != 0, facts.exactLength);
    ASSERT_EQ(1u, facts.audioTracks.size());
    EXPECT_EQ(44100u, facts.audioTracks[0].samplesPerSec);
  }
}

TEST(ContainerFactsTest, EmptyAndUnknownFiles) {
  EXPECT_EQ(ContainerKind::kEmpty, ReadContainerFacts(MemoryReader({})).kind);
  EXPECT_EQ(ContainerKind::kUnknown,
            ReadContainerFacts(MemoryReader(std::vector<uint8_t>(64, 0x42))).kind);
  // An MP4 whose movie box was never written (cut before the end).
  std::vector<uint8_t> mp4 = {0, 0, 0, 16};
  PutText(&mp4, "ftypisom");
  Put32(&mp4, 0);
  const uint8_t mdat[8] = {0, 0, 0x10, 0, 'm', 'd', 'a', 't'};
  mp4.insert(mp4.end(), mdat, mdat + 8);
  mp4.resize(200, 0);
  const ContainerFacts cut = ReadContainerFacts(MemoryReader(mp4));
  EXPECT_EQ(ContainerKind::kMp4, cut.kind);
  EXPECT_TRUE(cut.headerIncomplete);
  EXPECT_TRUE(cut.audioTracks.empty());
}

// Sizes and counts in a hostile header must neither read out of bounds nor
// loop: random bytes behind every magic, and behind each a random cut.
TEST(ContainerFactsTest, HostileHeadersEndInBoundedWork) {
  const std::vector<std::vector<uint8_t>> magics = {
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
      {'f', 'L', 'a', 'C'},
      {0x1a, 0x45, 0xdf, 0xa3},
      {0x1a, 0x45, 0xdf, 0xa3, 0x80, 0x18, 0x53, 0x80, 0x67},
      {0, 0, 0, 0, 'f', 't', 'y', 'p'},
      {0, 0, 0, 8, 'f', 't', 'y', 'p', 0, 0, 0, 0, 'm', 'o', 'o', 'v'},
      {'I', 'D', '3'},
      {0xff, 0xfb}};
  std::mt19937 random(20270105);
  for (const std::vector<uint8_t>& magic : magics) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = magic;
      const size_t size = magic.size() + random() % 600;
      while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(random()));
      // Small sizes often, so that the walks find elements inside the bytes.
      for (size_t i = magic.size(); i < bytes.size(); ++i) {
        if (random() % 4 == 0) bytes[i] = static_cast<uint8_t>(random() % 3);
      }
      const MemoryReader reader(bytes);
      const ContainerFacts facts = ReadContainerFacts(reader);
      EXPECT_LT(reader.reads, 250000) << "magic " << static_cast<int>(magic[0]);
      EXPECT_LE(facts.audioTracks.size(), bytes.size());
    }
  }
}

}  // namespace
}  // namespace tacemo::play
