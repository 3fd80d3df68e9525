#pragma once

#include <windows.h>

#include <evcode.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/recording_graph.h"
#include "doubles/test_com.h"
#include "object/ref_counted_unknown.h"
#include "renderer/renderer_pin.h"
#include "renderer/silent_audio_renderer.h"

namespace tacemo::testing {

using Microsoft::WRL::ComPtr;

constexpr REFERENCE_TIME kMs = 10000;

// The silent renderer with its rendering counted, so a test sees which samples
// were consumed and which abandoned.
class CountingRenderer : public SilentAudioRenderer {
 public:
  CountingRenderer() : SilentAudioRenderer(nullptr, nullptr) {}
  HRESULT ConsumeSample(IMediaSample* sample) override {
    consumed.fetch_add(1);
    return SilentAudioRenderer::ConsumeSample(sample);
  }
  std::atomic<int> consumed{0};
};

// A new renderer of type R whose one reference *filter holds; the pointer
// stays valid while it does. Null, with a failure, when it gives no filter.
template <class R>
R* MakeRenderer(ComPtr<IBaseFilter>* filter) {
  auto* renderer = new R();
  renderer->InnerAddRef();
  const HRESULT queried =
      renderer->InnerQueryInterface(IID_PPV_ARGS(filter->ReleaseAndGetAddressOf()));
  EXPECT_EQ(queried, S_OK);
  renderer->InnerRelease();
  return SUCCEEDED(queried) ? renderer : nullptr;
}

// A 48 kHz stereo 16-bit PCM type with its format block.
class PcmType {
 public:
  explicit PcmType(DWORD rate = 48000, WORD channels = 2, WORD bits = 16) {
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.cbSize = 0;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = format.nBlockAlign;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof(format);
    type.pbFormat = reinterpret_cast<BYTE*>(&format);
  }
  PcmType(const PcmType&) = delete;
  PcmType& operator=(const PcmType&) = delete;
  const AM_MEDIA_TYPE* Get() const { return &type; }
  AM_MEDIA_TYPE* Get() { return &type; }

 private:
  WAVEFORMATEX format = {};
  AM_MEDIA_TYPE type = {};
};

// A call of IMemInputPin::Receive on a thread of its own: the streaming
// thread that the renderer holds until its sample is due.
class Delivery {
 public:
  Delivery(IMemInputPin* input, IMediaSample* sample) : pin(input), held(sample) {
    thread = std::thread([this] {
      result.store(pin->Receive(held.Get()));
      done.store(true);
    });
  }
  ~Delivery() {
    if (thread.joinable()) thread.join();
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  bool Done() const { return done.load(); }
  // Generous: a returned receive is seen within the bound on any machine.
  bool WaitDone(DWORD timeoutMs = 10000) {
    const DWORD start = GetTickCount();
    while (!done.load()) {
      if (GetTickCount() - start > timeoutMs) return false;
      Sleep(1);
    }
    thread.join();
    return true;
  }
  // A receive still blocked after this long is being held by the renderer.
  bool StillBlockedAfter(DWORD ms) {
    Sleep(ms);
    return !done.load();
  }
  HRESULT Result() const { return result.load(); }

 private:
  ComPtr<IMemInputPin> pin;
  ComPtr<IMediaSample> held;
  std::atomic<HRESULT> result{E_PENDING};
  std::atomic<bool> done{false};
  std::thread thread;
};

// A CountingRenderer in a recording graph with a hand-driven clock and a
// connected upstream pin. Checks at the end that every reference came back.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = LiveObjectCount;
    renderer = MakeRenderer<CountingRenderer>(&filter);
    ASSERT_NE(filter, nullptr);
    graph = MakeDouble<RecordingGraph>();
    clock = MakeDouble<FakeClock>();
    upstream = MakeDouble<FakeOutputPin>();
    ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
    ASSERT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin.As(&input), S_OK);
  }

  void TearDown() override {
    filter->Stop();
    if (connected) {
      EXPECT_EQ(pin->Disconnect(), S_OK);
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    input.Reset();
    pin.Reset();
    renderer = nullptr;
    filter.Reset();
    EXPECT_EQ(LiveObjectCount, liveBefore) << "renderer objects leaked";
    EXPECT_EQ(clock->PendingAdvises(), 0);
    EXPECT_EQ(clock->RefCount(), 1) << "clock references leaked";
    EXPECT_EQ(graph->RefCount(), 1);
    EXPECT_EQ(upstream->RefCount(), 1) << "upstream pin references leaked";
  }

  void Connect() {
    ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), pcm.Get()), S_OK);
    connected = true;
  }

  static ComPtr<FakeSample> Sample(REFERENCE_TIME startMs, REFERENCE_TIME stopMs) {
    auto sample = MakeDouble<FakeSample>();
    sample->SetTime(startMs * kMs, stopMs * kMs);
    return sample;
  }

  FILTER_STATE StateNow(HRESULT* result) {
    FILTER_STATE now = State_Stopped;
    *result = filter->GetState(0, &now);
    return now;
  }

  LONG liveBefore = 0;
  CountingRenderer* renderer = nullptr;  // owned through filter
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  ComPtr<IMemInputPin> input;
  ComPtr<RecordingGraph> graph;
  ComPtr<FakeClock> clock;
  ComPtr<FakeOutputPin> upstream;
  PcmType pcm;
  bool connected = false;
};

}  // namespace tacemo::testing
