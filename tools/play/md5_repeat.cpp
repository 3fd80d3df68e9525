// Which streams' digests repeat from run to run, by the format the parser
// reports for them.
#include <windows.h>

#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>

#include "graph_facts.h"

namespace tacemo::play {

namespace {

// Dolby Digital and Dolby Digital Plus as DirectShow splitters name them.
constexpr GUID kDolbyAc3 = {
    0xe06d802c, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};
constexpr GUID kDolbyDigitalPlus = {
    0xa7fb87af, 0x2d02, 0x42fb, {0xa4, 0xd4, 0x05, 0xcd, 0x93, 0x84, 0x3b, 0xdd}};

// Under Wine, the parser looks at each stream before the graph runs: its
// decoder decodes a few packets, as many as thread timing allows, and the
// seek that starts the stream flushes it without resetting its noise
// generators and overlap buffers, so these codecs' output differs by run.
// Where a splitter reports them compressed, another decoder decides; it is
// not counted on either.
constexpr WORD kStatefulTags[] = {
    WAVE_FORMAT_RAW_AAC1,     0x1600 /* MPEG ADTS AAC */, 0x1602 /* MPEG LOAS */,
    WAVE_FORMAT_MPEG_HEAAC,   0xa106 /* MPEG-4 AAC */,    WAVE_FORMAT_DOLBY_AC3_SPDIF,
    0x2000 /* AC-3 in AVI */, WAVE_FORMAT_OPUS,           0x0160 /* WMA 1 */,
    WAVE_FORMAT_WMAUDIO2,     WAVE_FORMAT_WMAUDIO3};

// Formats any correct decoder turns into the same samples.
constexpr WORD kExactTags[] = {WAVE_FORMAT_ADPCM,           WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW,
                               WAVE_FORMAT_IMA_ADPCM,       WAVE_FORMAT_FLAC, WAVE_FORMAT_ALAC,
                               WAVE_FORMAT_WMAUDIO_LOSSLESS};

// {XXXXXXXX-0000-0010-8000-00AA00389B71}: the subtypes made from format tags.
bool TagOfSubtype(const GUID& subType, WORD* tag) {
  GUID base = MEDIASUBTYPE_PCM;
  base.Data1 = subType.Data1;
  if (std::memcmp(&base, &subType, sizeof(GUID)) != 0 || subType.Data1 > 0xffff) return false;
  *tag = static_cast<WORD>(subType.Data1);
  return true;
}

template <size_t N>
bool Listed(const WORD (&tags)[N], WORD tag) {
  for (WORD listed : tags) {
    if (listed == tag) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> DigestRepeats(const StreamIdentity& identity) {
  const ConnectedType& type = identity.offered;
  if (type.subType == kDolbyAc3 || type.subType == kDolbyDigitalPlus) return false;
  WORD tag = 0;
  if (type.hasWaveFormat && type.formatTag != WAVE_FORMAT_EXTENSIBLE) {
    tag = type.formatTag;
  } else if (!TagOfSubtype(type.subType, &tag)) {
    return std::nullopt;
  }
  if (Listed(kStatefulTags, tag)) return false;
  if (Listed(kExactTags, tag)) return true;
  if (tag == WAVE_FORMAT_PCM) {
    // Wine's GStreamer parser decodes inside and reports decoded audio, Opus
    // as 16-bit PCM too. Integers from a WAVE or an MPEG audio stream come
    // only from PCM, ADPCM, A-law, mu-law or MP3, which repeat here; other
    // files do not tell.
    if (identity.byteStream == MEDIASUBTYPE_WAVE ||
        identity.byteStream == MEDIASUBTYPE_MPEG1Audio) {
      return true;
    }
    return std::nullopt;
  }
  // Float from a parser that decoded: AAC and AC-3 as much as Vorbis or a
  // float WAV.
  return std::nullopt;
}

namespace {

// The file's own names for codecs (Matroska's CodecID, MP4's sample entry),
// sorted as the tags above are.
bool StatefulCodec(const std::wstring& codec) {
  for (const wchar_t* name : {L"A_AAC", L"A_AC3", L"A_EAC3", L"A_OPUS"}) {
    if (codec.rfind(name, 0) == 0) return true;
  }
  for (const wchar_t* name : {L"mp4a", L"ac-3", L"ec-3", L"Opus"}) {
    if (codec == name) return true;
  }
  return false;
}

bool ExactCodec(const std::wstring& codec) {
  for (const wchar_t* name :
       {L"A_FLAC", L"A_PCM/", L"A_VORBIS", L"A_MPEG/L3", L"A_MPEG/L2", L"A_ALAC"}) {
    if (codec.rfind(name, 0) == 0) return true;
  }
  for (const wchar_t* name : {L"fLaC", L"alac", L"sowt", L"twos", L"lpcm", L"in24", L"in32",
                              L"fl32", L"fl64", L".mp3", L"mp3"}) {
    if (codec == name) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> DigestRepeats(const StreamIdentity& identity, const ContainerFacts& container) {
  if (const std::optional<bool> reported = DigestRepeats(identity); reported) return reported;
  // The parser reported decoded audio: the file's header names the codec.
  // Which track is which stream is known only where every track's codec
  // says the same.
  const std::vector<AudioTrackFacts>& tracks = container.audioTracks;
  if (tracks.empty()) return std::nullopt;
  const auto all = [&tracks](bool (*test)(const std::wstring&)) {
    return std::all_of(tracks.begin(), tracks.end(),
                       [test](const AudioTrackFacts& track) { return test(track.codec); });
  };
  if (all(StatefulCodec)) return false;
  if (all(ExactCodec)) return true;
  return std::nullopt;
}

}  // namespace tacemo::play
