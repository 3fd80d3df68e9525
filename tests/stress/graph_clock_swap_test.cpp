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

#include "doubles/poisoned_clock.h"
#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "doubles/wav_graph.h"
#include "object/com_uuids.h"
#include "object/result.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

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
    ASSERT_EQ(CreateSystemClock(&timeLine), S_OK);
    ASSERT_NO_FATAL_FAILURE(graph.Create(kMediaMs));
    ASSERT_EQ(CreateFactoryRenderer(&renderer), S_OK);
    ASSERT_NO_FATAL_FAILURE(graph.Connect(renderer.Get()));
  }

  void TearDown() override {
    graph.Release();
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
    return graph.graphFilter->SetSyncSource(clock.Get());
  }

  ScopedCoInit com{COINIT_MULTITHREADED};
  WavGraph graph{L"graph-clock-swap.wav"};
  LONG poisonedBefore = 0;
  ComPtr<IReferenceClock> timeLine;  // the system clock every poisoned clock forwards to
  ComPtr<IBaseFilter> renderer;
};

TEST_P(GraphClockSwapTest, StreamSurvivesClocksSetThroughTheGraph) {
  const GraphSwapCase& c = GetParam();
  ASSERT_EQ(SetPoisonedClock(), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(renderer.As(&stats), S_OK);

  int refused = 0;
  for (int swap = 1; swap <= kSwaps; ++swap) {
    const HRESULT set = c.nullEvery && swap % c.nullEvery == 0
                            ? graph.graphFilter->SetSyncSource(nullptr)
                            : SetPoisonedClock();
    if (FAILED(set)) ++refused;
    if (c.pauseEvery && swap % c.pauseEvery == 0) {
      ASSERT_TRUE(SUCCEEDED(graph.control->Pause()));
      ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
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
      stopped = graph.control->Stop();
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
  ASSERT_EQ(graph.graphFilter->SetSyncSource(nullptr), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, GraphClockSwapTest,
    ::testing::Values(GraphSwapCase{"PoisonedClocksWhileRunning", 0, 0},
                      GraphSwapCase{"PoisonedClocksAndNone", 4, 0},
                      GraphSwapCase{"PoisonedClocksWhilePausingAndRunning", 5, 100}),
    [](const ::testing::TestParamInfo<GraphSwapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tacemo::testing
