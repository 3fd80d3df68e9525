// Reference clocks replaced through the platform's own filter graph manager
// while a WAV streams from its file source and WAVE parser into the renderer:
// the graph's IMediaFilter::SetSyncSource with poisoned clocks (memory
// decommitted by the last Release), the application releasing its own
// reference right after each set, as ordinary COM use does.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>

#include <atomic>
#include <gtest/gtest.h>
#include <ostream>
#include <wrl/client.h>

#include "doubles/graph_pins.h"
#include "doubles/poisoned_clock.h"
#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "object/result.h"
#include "support/wav_file.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {

using support::ScopedTempFile;
using support::WritePcmWav;

namespace {

// The platform's WAVE parser; its CLSID is not in the headers.
const CLSID kWaveParser = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

constexpr DWORD kMediaMs = 60000;  // longer than the swaps take: they all meet a stream
constexpr int kSwaps = 6000;

struct GraphSwapCase {
  const char* name;
  int nullEvery;   // every nth set is SetSyncSource(null); 0: never
  int pauseEvery;  // every nth set is followed by the graph's Pause and Run; 0: never
};

void PrintTo(const GraphSwapCase& c, std::ostream* out) { *out << c.name; }

class GraphClockSwapTest : public ::testing::TestWithParam<GraphSwapCase> {
 protected:
  void SetUp() override {
    poisonedBefore = PoisonedClock::LiveCount();
    ASSERT_EQ(WritePcmWav(wav.Path(), 48000, 2, 16, kMediaMs), S_OK);
    ASSERT_EQ(CreateSystemClock(&timeLine), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder)),
        S_OK);
    ASSERT_EQ(builder.As(&control), S_OK);
    ASSERT_EQ(builder.As(&graphFilter), S_OK);
    ASSERT_EQ(CreateFactoryRenderer(&renderer), S_OK);
    ASSERT_EQ(builder->AddFilter(renderer.Get(), L"Velostra Tacemo"), S_OK);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(builder->AddSourceFilter(wav.Path().c_str(), L"Source", &source), S_OK);
    ComPtr<IBaseFilter> parser;
    ASSERT_EQ(CoCreateInstance(kWaveParser, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parser)),
              S_OK);
    ASSERT_EQ(builder->AddFilter(parser.Get(), L"Parser"), S_OK);
    ComPtr<IPin> sourceOut, parserIn, parserOut, rendererIn;
    ASSERT_EQ(FirstPin(source.Get(), PINDIR_OUTPUT, &sourceOut), S_OK);
    ASSERT_EQ(FirstPin(parser.Get(), PINDIR_INPUT, &parserIn), S_OK);
    ASSERT_EQ(builder->ConnectDirect(sourceOut.Get(), parserIn.Get(), nullptr), S_OK);
    ASSERT_EQ(FirstPin(parser.Get(), PINDIR_OUTPUT, &parserOut), S_OK);
    ASSERT_EQ(renderer->FindPin(L"In", &rendererIn), S_OK);
    ASSERT_EQ(builder->ConnectDirect(parserOut.Get(), rendererIn.Get(), nullptr), S_OK);
  }

  void TearDown() override {
    graphFilter.Reset();
    control.Reset();
    builder.Reset();
    renderer.Reset();
    EXPECT_EQ(PoisonedClock::LiveCount(), poisonedBefore) << "a clock reference kept";
    if (timeLine) {
      EXPECT_EQ(OtherReferences(timeLine.Get()), 0u) << "a clock reference kept";
    }
  }

  // A new poisoned clock set on the whole graph; the application's reference
  // goes as the call returns, so the graph's and the filters' are the last.
  HRESULT SetPoisonedClock() {
    ComPtr<IReferenceClock> clock;
    RETURN_IF_FAILED(PoisonedClock::Create(timeLine.Get(), &clock));
    return graphFilter->SetSyncSource(clock.Get());
  }

  ScopedCoInit com{COINIT_MULTITHREADED};
  ScopedTempFile wav{L"graph-clock-swap.wav"};
  LONG poisonedBefore = 0;
  ComPtr<IReferenceClock> timeLine;  // the system clock every poisoned clock forwards to
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaFilter> graphFilter;
  ComPtr<IBaseFilter> renderer;
};

TEST_P(GraphClockSwapTest, StreamSurvivesClocksSetThroughTheGraph) {
  const GraphSwapCase& c = GetParam();
  ASSERT_EQ(SetPoisonedClock(), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(renderer.As(&stats), S_OK);

  int refused = 0;
  for (int swap = 1; swap <= kSwaps; ++swap) {
    const HRESULT set = c.nullEvery && swap % c.nullEvery == 0 ? graphFilter->SetSyncSource(nullptr)
                                                               : SetPoisonedClock();
    if (FAILED(set)) ++refused;
    if (c.pauseEvery && swap % c.pauseEvery == 0) {
      ASSERT_TRUE(SUCCEEDED(control->Pause()));
      ASSERT_TRUE(SUCCEEDED(control->Run()));
    }
    if (swap % 2 == 0) Sleep(1);  // spreads the swaps over seconds of stream, 40 samples each
  }
  EXPECT_EQ(refused, 0) << "the graph refused a clock";

  TACEMO_RENDERER_STATS during = {};
  during.size = sizeof(during);
  ASSERT_EQ(stats->GetStats(&during), S_OK);
  EXPECT_GT(during.samplesReceived, 10u) << "the stream ran while the clocks changed";

  // A stop that hangs fails here rather than by the CTest time-out.
  std::atomic<HRESULT> stopped{E_PENDING};
  {
    TestThread stopping([&] {
      ScopedCoInit threadCom;
      stopped = control->Stop();
    });
    ASSERT_TRUE(stopping.Join(20000)) << "the graph's Stop hangs";
  }
  // S_FALSE too: the graph pauses on its way to Stopped, and a renderer
  // whose pause waits for data says so.
  EXPECT_TRUE(SUCCEEDED(stopped.load())) << "Stop gave 0x" << std::hex << stopped.load();
  TACEMO_RENDERER_STATS after = {};
  after.size = sizeof(after);
  ASSERT_EQ(stats->GetStats(&after), S_OK);
  EXPECT_EQ(after.samplesReceived,
            after.samplesRendered + after.samplesDropped + after.samplesUnscheduled)
      << "every sample taken is accounted once";
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, GraphClockSwapTest,
    ::testing::Values(GraphSwapCase{"PoisonedClocksWhileRunning", 0, 0},
                      GraphSwapCase{"PoisonedClocksAndNone", 4, 0},
                      GraphSwapCase{"PoisonedClocksWhilePausingAndRunning", 5, 100}),
    [](const ::testing::TestParamInfo<GraphSwapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tacemo::testing
