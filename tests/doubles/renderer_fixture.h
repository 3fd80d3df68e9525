#pragma once

#include <windows.h>

#include <evcode.h>
#include <mmreg.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/pcm_type.h"
#include "doubles/recording_graph.h"
#include "doubles/test_com.h"
#include "module/class_factory.h"
#include "module/class_table.h"
#include "object/ref_counted_unknown.h"
#include "renderer/renderer_pin.h"
#include "renderer/silent_audio_renderer.h"
#include "tacemo/tacemo.h"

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
  // For asserting "still held" once the renderer is known to hold the sample
  // (RendererTest::WaitHeld): the receive has not returned after this long.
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

// The shipped renderer counts a sample as received once it holds it
// (admitted, and when running scheduled on its clock): waits until it has
// received `count` samples while delivery's receive is still under way.
// False when the receive returned instead, or after a generous bound.
inline bool WaitHeldByStatistics(IUnknown* filter, const Delivery& delivery, ULONGLONG count = 1,
                                 DWORD timeoutMs = 10000) {
  Microsoft::WRL::ComPtr<ITacemoRendererStats> statistics;
  if (FAILED(filter->QueryInterface(IID_ITacemoRendererStats, &statistics))) {
    ADD_FAILURE() << "the renderer has no statistics to show it holds the sample";
    return false;
  }
  const DWORD start = GetTickCount();
  while (!delivery.Done()) {
    TACEMO_RENDERER_STATS stats = {};
    stats.size = sizeof(stats);
    if (SUCCEEDED(statistics->GetStats(&stats)) && stats.samplesReceived >= count) {
      return !delivery.Done();
    }
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
  return false;
}

// The module's filter as a client gets it: from the shipped class table's
// factory, as its IBaseFilter with one reference.
inline HRESULT CreateFactoryRenderer(IBaseFilter** out) {
  ComPtr<IClassFactory> factory;
  const HRESULT got =
      GetClassObjectFromTable(ModuleClassTable, CLSID_VelostraTacemo, IID_IClassFactory, &factory);
  if (FAILED(got)) return got;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

// A new CLSID_SystemClock of the platform's, with its advise thread running.
// Under Wine, a system clock released just after its first advise, before
// that thread has settled into its wait, never returns from Release: a test
// that is quick to cancel and let go would hang in its teardown. One advise
// that has fired shows the thread is up.
inline HRESULT CreateSystemClock(IReferenceClock** out) {
  *out = nullptr;
  Microsoft::WRL::ComPtr<IReferenceClock> clock;
  HRESULT result = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IReferenceClock, &clock);
  if (FAILED(result)) return result;
  HANDLE fired = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!fired) return HRESULT_FROM_WIN32(GetLastError());
  REFERENCE_TIME now = 0;
  DWORD_PTR cookie = 0;
  result = clock->GetTime(&now);
  if (SUCCEEDED(result)) {
    result = clock->AdviseTime(now, 0, reinterpret_cast<HEVENT>(fired), &cookie);
  }
  if (SUCCEEDED(result) && WaitForSingleObject(fired, 10000) != WAIT_OBJECT_0) result = E_FAIL;
  CloseHandle(fired);
  if (FAILED(result)) return result;
  *out = clock.Detach();
  return S_OK;
}

// References on `object` besides the caller's: AddRef and Release once. Exact
// for the platform's clocks as for the doubles.
inline ULONG OtherReferences(IUnknown* object) {
  object->AddRef();
  return object->Release() - 1;
}

// What RendererTest sets up.
struct RendererSetup {
  enum class Clock {
    kFake,    // a FakeClock the test drives: `clock`
    kSystem,  // the platform's CLSID_SystemClock: `systemClock`
    kNone,    // no clock set
  };
  // The shipped class table's renderer (`renderer` stays null) instead of a
  // CountingRenderer.
  bool fromClassFactory = false;
  Clock clock = Clock::kFake;
  bool inGraph = true;   // joined to `graph`
  bool connect = false;  // connected to `upstream` in SetUp
};

// A renderer with its pin "In", a recording graph, a clock and an upstream
// pin, as RendererSetup chooses (by default a CountingRenderer in the graph on
// a hand-driven clock, not yet connected). The teardown stops, disconnects
// and leaves the graph, then checks that every reference came back: the
// renderer's objects, the clock's (and its advises), the graph's and the
// upstream pin's.
class RendererTest : public ::testing::Test {
 protected:
  RendererTest() = default;
  explicit RendererTest(const RendererSetup& chosen) : setup(chosen) {}

  void SetUp() override {
    // COM only where the setup needs it, so that the default leaves the
    // thread as the test found it.
    if (setup.fromClassFactory || setup.clock == RendererSetup::Clock::kSystem) com.emplace();
    liveBefore = LiveObjectCount;
    if (setup.fromClassFactory) {
      ASSERT_EQ(CreateFactoryRenderer(&filter), S_OK);
    } else {
      renderer = MakeRenderer<CountingRenderer>(&filter);
      ASSERT_NE(filter, nullptr);
    }
    graph = MakeDouble<RecordingGraph>();
    upstream = MakeDouble<FakeOutputPin>();
    if (setup.inGraph) {
      ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
    }
    switch (setup.clock) {
      case RendererSetup::Clock::kFake:
        clock = MakeDouble<FakeClock>();
        ASSERT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
        break;
      case RendererSetup::Clock::kSystem:
        ASSERT_EQ(CreateSystemClock(&systemClock), S_OK);
        ASSERT_EQ(filter->SetSyncSource(systemClock.Get()), S_OK);
        break;
      case RendererSetup::Clock::kNone:
        break;
    }
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin.As(&input), S_OK);
    if (setup.connect) Connect();
  }

  void TearDown() override {
    if (filter) {
      filter->Stop();
      if (connected) {
        EXPECT_EQ(pin->Disconnect(), S_OK);
      }
      filter->JoinFilterGraph(nullptr, nullptr);
    }
    input.Reset();
    pin.Reset();
    renderer = nullptr;
    filter.Reset();
    EXPECT_EQ(LiveObjectCount, liveBefore) << "renderer objects leaked";
    if (clock) {
      EXPECT_EQ(clock->PendingAdvises(), 0);
      EXPECT_EQ(clock->RefCount(), 1) << "clock references leaked";
    }
    if (systemClock) {
      EXPECT_EQ(OtherReferences(systemClock.Get()), 0u) << "clock references leaked";
    }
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
  // One that carries a video type, which the pin refuses in mid-stream.
  static ComPtr<FakeSample> VideoSample(REFERENCE_TIME startMs, REFERENCE_TIME stopMs) {
    auto sample = Sample(startMs, stopMs);
    AM_MEDIA_TYPE video = {};
    video.majortype = MEDIATYPE_Video;
    video.subtype = MEDIASUBTYPE_RGB24;
    sample->SetMediaType(&video);  // copied
    return sample;
  }

  // Waits until the renderer holds delivery's sample: admitted, and when
  // running already scheduled on the clock (both under its renderer lock);
  // the shipped renderer shows it by its statistics.
  // False when the receive returned instead, or after a generous bound.
  bool WaitHeld(const Delivery& delivery, DWORD timeoutMs = 10000) {
    if (!renderer) return WaitHeldByStatistics(filter.Get(), delivery, 1, timeoutMs);
    const DWORD start = GetTickCount();
    while (!delivery.Done()) {
      if (renderer->HasPendingSample()) return true;
      if (GetTickCount() - start > timeoutMs) return false;
      Sleep(1);
    }
    return false;
  }

  // Ends the held sample's wait by a flush or a stop, and waits for its
  // receive to return.
  void EndHeld(std::unique_ptr<Delivery>* held, bool flush) {
    ASSERT_TRUE(*held) << "a flush or a stop follows a held sample";
    if (flush) {
      ASSERT_EQ(pin->BeginFlush(), S_OK);
      ASSERT_EQ(pin->EndFlush(), S_OK);
    } else {
      ASSERT_EQ(filter->Stop(), S_OK);
    }
    ASSERT_TRUE((*held)->WaitDone());
    held->reset();
  }

  FILTER_STATE StateNow(HRESULT* result) {
    FILTER_STATE now = State_Stopped;
    *result = filter->GetState(0, &now);
    return now;
  }

  const RendererSetup setup;
  std::optional<ScopedCoInit> com;  // destroyed after everything below
  LONG liveBefore = 0;
  CountingRenderer* renderer = nullptr;  // owned through filter; null from the class factory
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  ComPtr<IMemInputPin> input;
  ComPtr<RecordingGraph> graph;
  ComPtr<FakeClock> clock;              // RendererSetup::Clock::kFake
  ComPtr<IReferenceClock> systemClock;  // RendererSetup::Clock::kSystem
  ComPtr<FakeOutputPin> upstream;
  PcmType pcm;
  bool connected = false;
};

}  // namespace tacemo::testing
