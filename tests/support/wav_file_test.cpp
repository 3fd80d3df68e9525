/*
 * Writes short PCM WAV files through the support helpers and checks them with readers independent
 * of the writer. One path reads the bytes back with mmio, compares the header fields with values
 * worked out from the case, and then measures the tone sample by sample. Another feeds a file to
 * the platform's WAVE parser in a filter graph and inspects the media type it offers. The
 * remaining tests cover refused arguments, which must leave no file behind, and temporary paths,
 * which must differ between calls.
 */
#include "support/wav_file.h"

#include <windows.h>

#include <mmreg.h>
#include <mmsystem.h>
#include <strmif.h>
#include <uuids.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>
#include <wrl/client.h>

#include "doubles/test_com.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using support::ScopedTempFile;

// The platform's WAVE parser; its CLSID is not in the headers.
constexpr CLSID kWaveParser = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

struct WavCase {
  const char* name;
  DWORD sampleRate;
  WORD channels;
  WORD bitsPerSample;
  DWORD durationMs;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of WavCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const WavCase& c, std::ostream* out) { *out << c.name; }

// What the platform's own RIFF reader finds in a file.
struct ParsedWav {
  // Stays false unless both chunks were found and the data chunk was read whole, so a truncated
  // file is not mistaken for a short one.
  bool ok = false;
  WAVEFORMATEX format = {};
  std::vector<BYTE> data;
};

// Walks the RIFF structure from the outside in: the WAVE form, then "fmt ", then "data". A failed
// step falls through to the single mmioClose and returns with ok still false, though format may
// already be filled.
ParsedWav ReadWithMmio(const std::wstring& path) {
  ParsedWav parsed;
  // mmioOpenW takes a non-const string, so it gets a terminated copy of the path.
  std::vector<wchar_t> name(path.begin(), path.end());
  name.push_back(L'\0');
  HMMIO file = mmioOpenW(name.data(), nullptr, MMIO_READ);
  if (!file) return parsed;
  MMCKINFO riff = {};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  MMCKINFO chunk = {};
  if (mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR) {
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // PCMWAVEFORMAT is the 16-byte part common to PCM headers. A longer chunk is accepted too, but
    // its extra bytes are not read, so cbSize in the result stays zero.
    if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR &&
        chunk.cksize >= sizeof(PCMWAVEFORMAT) &&
        mmioRead(file, reinterpret_cast<HPSTR>(&parsed.format), sizeof(PCMWAVEFORMAT)) ==
            static_cast<LONG>(sizeof(PCMWAVEFORMAT))) {
      // Moves to the end of the "fmt " chunk, past any extra or padding bytes. The search for
      // "data" starts at the current position and needs to begin on a chunk boundary.
      mmioAscend(file, &chunk, 0);
      chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
      if (mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        parsed.data.resize(chunk.cksize);
        // An empty data chunk counts as read, without asking mmioRead for zero bytes.
        parsed.ok = chunk.cksize == 0 ||
                    mmioRead(file, reinterpret_cast<HPSTR>(parsed.data.data()),
                             static_cast<LONG>(chunk.cksize)) == static_cast<LONG>(chunk.cksize);
      }
    }
  }
  mmioClose(file, 0);
  return parsed;
}

// The signed value of one sample at byte offset, in the file's encoding.
long SampleAt(const std::vector<BYTE>& data, size_t offset, WORD bitsPerSample) {
  switch (bitsPerSample) {
    case 8:
      // 8-bit PCM is unsigned with silence at 128, so a byte of 160 becomes 32.
      return static_cast<long>(data[offset]) - 128;
    case 16:
      return static_cast<int16_t>(data[offset] | (data[offset + 1] << 8));
    case 24: {
      const int32_t value = data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16);
      // Moves the 24-bit sign into bit 31 and shifts it back down to extend it: bytes FF FF FF
      // give 0xFFFFFF, which becomes -1 rather than 16777215.
      return (value << 8) >> 8;
    }
    default:
      return static_cast<int32_t>(data[offset] | (data[offset + 1] << 8) |
                                  (data[offset + 2] << 16) |
                                  (static_cast<uint32_t>(data[offset + 3]) << 24)) >>
             8;  // compared at 24-bit scale
  }
}

class WavFileTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavFileTest, PlatformReaderFindsTheFormatAndATone) {
  const WavCase& c = GetParam();
  ScopedTempFile file(L"tone.wav");
  ASSERT_EQ(
      support::WritePcmWav(file.Path(), c.sampleRate, c.channels, c.bitsPerSample, c.durationMs),
      S_OK);
  const ParsedWav parsed = ReadWithMmio(file.Path());
  ASSERT_TRUE(parsed.ok) << "mmio could not read the file";
  // Bytes in one frame across its channels: six channels of 32 bits give 6 * 32 / 8 = 24.
  const WORD blockAlign = static_cast<WORD>(c.channels * c.bitsPerSample / 8);
  EXPECT_EQ(parsed.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(parsed.format.nChannels, c.channels);
  EXPECT_EQ(parsed.format.nSamplesPerSec, c.sampleRate);
  EXPECT_EQ(parsed.format.nBlockAlign, blockAlign);
  EXPECT_EQ(parsed.format.nAvgBytesPerSec, c.sampleRate * blockAlign);
  EXPECT_EQ(parsed.format.wBitsPerSample, c.bitsPerSample);
  // The product is taken in 64 bits and cut to whole frames before the multiplication by the frame
  // size, so the data never ends inside a frame. Stereo16Bit gives 44100 * 500 / 1000 = 22050
  // frames of 4 bytes, 88200 in all.
  const DWORD expectedBytes =
      static_cast<DWORD>(static_cast<ULONGLONG>(c.sampleRate) * c.durationMs / 1000) * blockAlign;
  ASSERT_EQ(parsed.data.size(), expectedBytes);
  EXPECT_EQ(support::PcmDataBytes(c.sampleRate, c.channels, c.bitsPerSample, c.durationMs),
            expectedBytes);

  // A quarter-scale tone, the same on every channel.
  const long fullScale = c.bitsPerSample == 8 ? 127 : c.bitsPerSample == 16 ? 32767 : 8388607;
  long peak = 0;
  const size_t bytesPerSample = c.bitsPerSample / 8;
  for (size_t frame = 0; frame + blockAlign <= parsed.data.size(); frame += blockAlign) {
    const long value = SampleAt(parsed.data, frame, c.bitsPerSample);
    peak = std::max(peak, std::labs(value));
    for (WORD channel = 1; channel < c.channels; ++channel) {
      ASSERT_EQ(SampleAt(parsed.data, frame + channel * bytesPerSample, c.bitsPerSample), value);
    }
  }
  // The tolerance leaves room for rounding and for samples that miss the crest. At 8 bits the peak
  // may be 30 to 34 out of 127.
  EXPECT_NEAR(static_cast<double>(peak) / fullScale, 0.25, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavFileTest,
                         ::testing::Values(WavCase{"Mono8Bit", 8000, 1, 8, 250},
                                           WavCase{"Stereo16Bit", 44100, 2, 16, 500},
                                           WavCase{"Mono24Bit", 48000, 1, 24, 100},
                                           WavCase{"SixChannels32Bit", 48000, 6, 32, 50}),
                         [](const ::testing::TestParamInfo<WavCase>& info) {
                           // The name becomes part of the test's name, where GoogleTest takes only
                           // letters, digits and underscores; the cases below, used in a plain
                           // loop, can have spaces.
                           return info.param.name;
                         });

TEST(WavFileArgumentsTest, RefusesWhatPcmCannotDescribe) {
  // The last case has valid fields but too much data: 6144000 bytes a second for about 4.29
  // million seconds, far beyond what a 32-bit chunk size can hold.
  const WavCase bad[] = {{"zero rate", 0, 1, 16, 10},
                         {"no channel", 8000, 0, 16, 10},
                         {"12-bit", 8000, 1, 12, 10},
                         {"beyond 4 GiB", 192000, 8, 32, 0xFFFFFFFFu}};
  for (const WavCase& c : bad) {
    SCOPED_TRACE(c.name);
    ScopedTempFile file(L"bad.wav");
    EXPECT_EQ(
        support::WritePcmWav(file.Path(), c.sampleRate, c.channels, c.bitsPerSample, c.durationMs),
        E_INVALIDARG);
    // This relies on ScopedTempFile choosing a path without creating the file.
    EXPECT_EQ(GetFileAttributesW(file.Path().c_str()), INVALID_FILE_ATTRIBUTES)
        << "a refused file was created";
  }
}

TEST(WavFileArgumentsTest, TempPathsAreDistinctAndInTheTempDirectory) {
  wchar_t directory[MAX_PATH + 1];
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, directory), 0u);
  const std::wstring first = support::TempPath(L"a.wav");
  const std::wstring second = support::TempPath(L"a.wav");
  EXPECT_NE(first, second);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first.rfind(directory, 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 5), L"a.wav");
}

// The file is one the platform's WAVE parser accepts: the graph tests that read
// it later get the format it was written with.
TEST(WavFileArgumentsTest, WaveParserOffersTheWrittenFormat) {
  // Declared first, so it is destroyed after the COM pointers below. The temporary file likewise
  // outlives the graph.
  testing::ScopedCoInit com;
  ASSERT_HRESULT_SUCCEEDED(com.Result());
  ScopedTempFile file(L"parsed.wav");
  ASSERT_EQ(support::WritePcmWav(file.Path(), 22050, 2, 16, 300), S_OK);

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
      S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(file.Path().c_str(), L"Source", &source), S_OK);
  ComPtr<IBaseFilter> parser;
  ASSERT_EQ(CoCreateInstance(kWaveParser, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parser)),
            S_OK);
  ASSERT_EQ(graph->AddFilter(parser.Get(), L"Parser"), S_OK);

  // Returns the first pin of the wanted direction, or null when there is none or the pins cannot
  // be enumerated. Swap hands the reference over to found without a further AddRef.
  auto firstPin = [](IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> found;
    if (FAILED(filter->EnumPins(&pins))) return found;
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION direction;
      if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
        found.Swap(pin);
        break;
      }
    }
    return found;
  };
  {
    ComPtr<IPin> sourceOut = firstPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> parserIn = firstPin(parser.Get(), PINDIR_INPUT);
    ASSERT_TRUE(sourceOut && parserIn);
    // ConnectDirect adds no filters in between, so the format seen later comes from this parser.
    ASSERT_EQ(graph->ConnectDirect(sourceOut.Get(), parserIn.Get(), nullptr), S_OK);
  }
  AM_MEDIA_TYPE* type = nullptr;
  {
    // The parser makes its output pin on connection and destroys it when it
    // leaves the graph: nothing of the pin may outlive this block.
    ComPtr<IPin> parserOut = firstPin(parser.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(parserOut);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(parserOut->EnumMediaTypes(&types), S_OK);
    ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
  }
  // From here to the release of the media type the checks are EXPECT, not ASSERT: an early return
  // would leak it.
  EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(type->formattype, FORMAT_WaveFormatEx));
  // The format type and size are checked before the cast, since pbFormat holds a WAVEFORMATEX only
  // under that type.
  if (IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) &&
      type->cbFormat >= sizeof(PCMWAVEFORMAT)) {
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format->nChannels, 2);
    EXPECT_EQ(format->nSamplesPerSec, 22050u);
    EXPECT_EQ(format->wBitsPerSample, 16);
  } else {
    ADD_FAILURE() << "no WAVEFORMATEX";
  }
  testing::FreeCoTaskMediaType(type);

  // Out of the graph before the file goes, so nothing holds it open.
  EXPECT_EQ(graph->RemoveFilter(parser.Get()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(source.Get()), S_OK);
}

}  // namespace
}  // namespace tacemo
