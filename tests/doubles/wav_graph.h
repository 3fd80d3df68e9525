#pragma once

#include <windows.h>

#include <control.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "doubles/graph_pins.h"
#include "support/wav_file.h"

namespace tacemo::testing {

// The platform's WAVE parser; its CLSID is not in the headers.
inline constexpr CLSID kWaveParser = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

// The platform's own graph for a renderer under test: a 48 kHz stereo 16-bit
// WAV written at test time, read by the file source and the WAVE parser. The
// test owns the renderer and COM's initialization, which must outlive this.
// Call Create and Connect through ASSERT_NO_FATAL_FAILURE.
class WavGraph {
 public:
  explicit WavGraph(const wchar_t* fileName) : wav(fileName) {}

  // Writes mediaMs of audio and creates the graph manager with its faces.
  void Create(DWORD mediaMs) {
    ASSERT_EQ(support::WritePcmWav(wav.Path(), 48000, 2, 16, mediaMs), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder)),
        S_OK);
    ASSERT_EQ(builder.As(&control), S_OK);
    ASSERT_EQ(builder.As(&events), S_OK);
    ASSERT_EQ(builder.As(&seeking), S_OK);
    ASSERT_EQ(builder.As(&graphFilter), S_OK);
  }

  // Adds the renderer, the file's source and the parser, and connects them
  // directly, so that nothing else joins the graph.
  void Connect(IBaseFilter* renderer) {
    ASSERT_EQ(builder->AddFilter(renderer, L"Velostra Tacemo"), S_OK);
    Microsoft::WRL::ComPtr<IBaseFilter> source;
    ASSERT_EQ(builder->AddSourceFilter(wav.Path().c_str(), L"Source", &source), S_OK);
    Microsoft::WRL::ComPtr<IBaseFilter> parser;
    ASSERT_EQ(CoCreateInstance(kWaveParser, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parser)),
              S_OK);
    ASSERT_EQ(builder->AddFilter(parser.Get(), L"Parser"), S_OK);
    Microsoft::WRL::ComPtr<IPin> sourceOut, parserIn, parserOut, rendererIn;
    ASSERT_EQ(FirstPin(source.Get(), PINDIR_OUTPUT, &sourceOut), S_OK);
    ASSERT_EQ(FirstPin(parser.Get(), PINDIR_INPUT, &parserIn), S_OK);
    ASSERT_EQ(builder->ConnectDirect(sourceOut.Get(), parserIn.Get(), nullptr), S_OK);
    ASSERT_EQ(FirstPin(parser.Get(), PINDIR_OUTPUT, &parserOut), S_OK);
    ASSERT_EQ(renderer->FindPin(L"In", &rendererIn), S_OK);
    ASSERT_EQ(builder->ConnectDirect(parserOut.Get(), rendererIn.Get(), nullptr), S_OK);
  }

  // Lets the graph manager go; its filters go with it unless the test holds them.
  void Release() {
    graphFilter.Reset();
    seeking.Reset();
    events.Reset();
    control.Reset();
    builder.Reset();
  }

  support::ScopedTempFile wav;
  Microsoft::WRL::ComPtr<IGraphBuilder> builder;
  Microsoft::WRL::ComPtr<IMediaControl> control;
  Microsoft::WRL::ComPtr<IMediaEvent> events;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking;
  Microsoft::WRL::ComPtr<IMediaFilter> graphFilter;
};

}  // namespace tacemo::testing
