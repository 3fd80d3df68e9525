#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "doubles/wave_graph.h"
#include "support/wav_file.h"

namespace tacemo::testing {

// WaveGraph for a renderer under test, of a 48 kHz stereo 16-bit WAV written
// at test time. The test owns the renderer and COM's initialization, which
// must outlive this. Call Create and Connect through ASSERT_NO_FATAL_FAILURE.
class WavGraph : public WaveGraph {
 public:
  explicit WavGraph(const wchar_t* fileName) : wav(fileName) {}

  // Writes mediaMs of audio and creates the graph manager with its faces.
  void Create(DWORD mediaMs) {
    ASSERT_EQ(support::WritePcmWav(wav.Path(), 48000, 2, 16, mediaMs), S_OK);
    ASSERT_EQ(WaveGraph::Create(), S_OK);
  }

  void Connect(IBaseFilter* renderer) { ASSERT_EQ(WaveGraph::Connect(wav.Path(), renderer), S_OK); }

  // Lets the graph manager go; its filters go with it unless the test holds them.
  void Release() { Reset(); }

  support::ScopedTempFile wav;
};

}  // namespace tacemo::testing
