// The renderer in the platform's own filter graph, behind its async file
// source and WAVE parser, on the platform's system clock.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>
#include <string>
#include <wrl/client.h>

#include "doubles/graph_pins.h"
#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "doubles/wav_graph.h"
#include "module/class_factory.h"
#include "module/class_table.h"
#include "object/com_uuids.h"
#include "support/wav_file.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

// Plays short media files through a real DirectShow graph that ends in the renderer under test,
// and checks pacing, pause, stop, seek, volume and statistics from outside. The fixture creates
// the graph, a test connects a renderer to it, and RunToCompletion starts playback and blocks
// until the graph reports its end. Tests that read a renderer's counters use a raw pointer, which
// is valid only while the fixture's filter member holds the reference. Elapsed time is real time,
// so the bounds leave room for tick steps and slow machines.
constexpr DWORD kDurationMs = 2000;

class CountingReceiveRenderer : public CountingRenderer {
 public:
  HRESULT ReceiveSample(IMediaSample* sample) override {
    // Counted before forwarding, so a sample that the base class refuses or abandons still shows
    // up as received but not consumed.
    received.fetch_add(1);
    return CountingRenderer::ReceiveSample(sample);
  }
  std::atomic<int> received{0};
};

class RendererGraphTest : public ::testing::Test {
 protected:
  // A fatal assertion inside Create returns only from Create. The macro makes SetUp return too,
  // and the test body is then skipped.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(graph.Create(kDurationMs)); }

  // Runs to EC_COMPLETE; the wall time it took.
  DWORD RunToCompletion(DWORD timeoutMs = 20000) {
    const DWORD start = GetTickCount();
    // Run may answer S_FALSE while filters are still changing state, so any success code is
    // accepted.
    EXPECT_EQ(SUCCEEDED(graph.control->Run()), true);
    LONG code = 0;
    EXPECT_EQ(graph.events->WaitForCompletion(static_cast<LONG>(timeoutMs), &code), S_OK);
    // An error or a user abort also ends the wait with S_OK, so only the event code tells a
    // finished run from a broken one. After a timeout the code is not EC_COMPLETE either.
    EXPECT_EQ(code, EC_COMPLETE);
    return GetTickCount() - start;
  }

  // A renderer of the test's own, made into filter and connected in the graph.
  template <class R>
  R* ConnectOwn() {
    // The filter member takes the only reference. Resetting it while the graph holds none would
    // leave the returned pointer dangling.
    R* renderer = MakeRenderer<R>(&filter);
    if (renderer) graph.Connect(filter.Get());
    return renderer;
  }

  // Declared first so that it is destroyed last: members go in reverse order, and the COM pointers
  // in filter and graph must be released before it.
  ScopedCoInit com{COINIT_MULTITHREADED};
  WavGraph graph{L"renderer-graph.wav"};
  ComPtr<IBaseFilter> filter;  // released before the graph
};

TEST_F(RendererGraphTest, FilterFromTheClassFactoryCompletesAfterTheFilesDuration) {
  const LONG liveBefore = LiveObjectCount;
  {
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CreateFactoryRenderer(&renderer), S_OK);
    graph.Connect(renderer.Get());
    LONGLONG duration = 0;
    ASSERT_EQ(graph.seeking->GetDuration(&duration), S_OK);
    // 2000 ms times 10,000 units of 100 ns gives 20,000,000.
    EXPECT_EQ(duration, kDurationMs * kMs);
    const DWORD elapsed = RunToCompletion();
    // Paced on the clock: not when the parser has finished delivering.
    EXPECT_GE(elapsed, kDurationMs - 100);
    EXPECT_LT(elapsed, kDurationMs + 8000);
    ASSERT_EQ(graph.control->Stop(), S_OK);
  }
  // The inner scope has dropped the test's reference, but the graph still holds its own on the
  // filter. The count can return to its earlier value only after this.
  graph.Release();
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

TEST_F(RendererGraphTest, EverySampleReceivedIsConsumedOnce) {
  auto* renderer = ConnectOwn<CountingReceiveRenderer>();
  ASSERT_NE(renderer, nullptr);
  RunToCompletion();
  // Without this check, a run that delivered nothing would pass the comparison below as 0 equal to
  // 0.
  EXPECT_GT(renderer->received, 0);
  EXPECT_EQ(renderer->consumed, renderer->received);
  ASSERT_EQ(graph.control->Stop(), S_OK);
}

TEST_F(RendererGraphTest, PauseInTheMiddleHoldsThePositionAndResumes) {
  auto* renderer = ConnectOwn<CountingRenderer>();
  ASSERT_NE(renderer, nullptr);
  const DWORD start = GetTickCount();
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  // Plays until the position moves, however slowly the machine runs.
  LONGLONG playing = 0;
  // Gives up after 2000 polls of 10 ms. The limit counts requested sleep, so the real wait can be
  // longer.
  for (DWORD waited = 0; playing == 0 && waited < 20000; waited += 10) {
    Sleep(10);
    ASSERT_EQ(graph.seeking->GetCurrentPosition(&playing), S_OK);
  }
  ASSERT_GT(playing, 0) << "the graph never played";
  ASSERT_TRUE(SUCCEEDED(graph.control->Pause()));
  OAFilterState state = State_Running;
  // Pause can return before the transition is finished. GetState waits up to 10 s for it, and a
  // transition still in progress gives a code other than S_OK, so the readings below start from a
  // settled pause.
  ASSERT_EQ(graph.control->GetState(10000, &state), S_OK) << "a held sample completes the pause";
  EXPECT_EQ(state, State_Paused);
  LONGLONG paused = 0, later = 0;
  ASSERT_EQ(graph.seeking->GetCurrentPosition(&paused), S_OK);
  const int consumedAtPause = renderer->consumed;
  Sleep(500);
  ASSERT_EQ(graph.seeking->GetCurrentPosition(&later), S_OK);
  EXPECT_EQ(later, paused) << "the position holds while paused";
  EXPECT_EQ(renderer->consumed, consumedAtPause) << "nothing is rendered while paused";
  EXPECT_GT(paused, 0);
  EXPECT_LT(paused, static_cast<LONGLONG>(kDurationMs) * kMs);
  LONG code = 0;
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  EXPECT_EQ(graph.events->WaitForCompletion(20000, &code), S_OK);
  // 2000 ms of media plus the 500 ms sleep is at least 2500 ms. The bound of 2400 leaves 100 ms
  // for coarse ticks.
  EXPECT_GE(GetTickCount() - start, kDurationMs + 400) << "the pause added to the run";
  ASSERT_EQ(graph.control->Stop(), S_OK);
}

TEST_F(RendererGraphTest, StopInTheMiddleIsQuickAndHoldsNothing) {
  auto* renderer = ConnectOwn<CountingRenderer>();
  ASSERT_NE(renderer, nullptr);
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  // Stops about a quarter of the way into the file, while samples are still being delivered and
  // held until due.
  Sleep(500);
  const DWORD start = GetTickCount();
  ASSERT_EQ(graph.control->Stop(), S_OK);
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_EQ(renderer->HasPendingSample(), FALSE);
  // Gives a completion posted late by another thread time to reach the queue before it is drained.
  Sleep(200);
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  // A timeout of 0 makes GetEvent fail at once on an empty queue, which ends the loop. Each event
  // fetched must have its parameters freed, since they can own memory or references.
  while (graph.events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    EXPECT_NE(code, EC_COMPLETE) << "no EC_COMPLETE after a stop";
    graph.events->FreeEventParams(code, param1, param2);
  }
}

TEST_F(RendererGraphTest, SeekWhileRunningShortensTheRun) {
  ASSERT_NE(ConnectOwn<CountingRenderer>(), nullptr);
  const DWORD start = GetTickCount();
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  Sleep(300);
  // (2000 - 500) * 10,000 = 15,000,000 units, which leaves the last 500 ms to play. The null stop
  // with NoPositioning keeps the end of the file as the stop position.
  LONGLONG target = (kDurationMs - 500) * kMs;
  ASSERT_TRUE(SUCCEEDED(graph.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning,
                                                    nullptr, AM_SEEKING_NoPositioning)));
  LONG code = 0;
  EXPECT_EQ(graph.events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // About 300 ms played before the seek and 500 ms after it make 800 ms. The bound is 1700, which
  // a full 2000 ms run cannot meet.
  EXPECT_LT(GetTickCount() - start, kDurationMs - 300) << "the seek skipped most of the file";
  LONGLONG position = 0;
  EXPECT_EQ(graph.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_GE(position, target);
  ASSERT_EQ(graph.control->Stop(), S_OK);
}

// The graph manager's IBasicAudio forwards to the filters that expose it: with
// this renderer as the graph's only audio renderer, volume and balance work.
TEST_F(RendererGraphTest, TheGraphsBasicAudioReachesTheRenderer) {
  ASSERT_NE(ConnectOwn<CountingRenderer>(), nullptr);
  ComPtr<IBasicAudio> graphAudio;
  ASSERT_EQ(graph.builder.As(&graphAudio), S_OK);
  ComPtr<IBasicAudio> filterAudio;
  ASSERT_EQ(filter.As(&filterAudio), S_OK);
  EXPECT_EQ(graphAudio->put_Volume(-2000), S_OK);
  EXPECT_EQ(graphAudio->put_Balance(1200), S_OK);
  // Starts at a value no getter here is expected to give, so a call that succeeds without writing
  // its output is caught.
  long value = 1;
  EXPECT_EQ(filterAudio->get_Volume(&value), S_OK);
  EXPECT_EQ(value, -2000);
  EXPECT_EQ(filterAudio->get_Balance(&value), S_OK);
  EXPECT_EQ(value, 1200);
  // Set on the filter and read back through the graph, to show that the graph asks the renderer
  // and does not answer from the value it was given earlier. The balance must be unaffected.
  ASSERT_EQ(filterAudio->put_Volume(-3000), S_OK);
  EXPECT_EQ(graphAudio->get_Volume(&value), S_OK);
  EXPECT_EQ(value, -3000);
  EXPECT_EQ(graphAudio->get_Balance(&value), S_OK);
  EXPECT_EQ(value, 1200);
  // IBasicAudio volumes run from -10,000 to 0, in hundredths of a decibel, so 100 is out of range.
  // The check after the run also shows that the refused value did not replace -3000.
  EXPECT_EQ(graphAudio->put_Volume(100), E_INVALIDARG);
  // And through a whole run.
  RunToCompletion();
  EXPECT_EQ(graphAudio->get_Volume(&value), S_OK);
  EXPECT_EQ(value, -3000);
  ASSERT_EQ(graph.control->Stop(), S_OK);
}

// A real file through the platform's parser: every byte of its data and all of
// its duration are consumed, on time stamps that neither gap nor overlap.
TEST_F(RendererGraphTest, StatisticsAccountForTheWholeFile) {
  ASSERT_NE(ConnectOwn<CountingRenderer>(), nullptr);
  RunToCompletion();
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(filter.As(&stats), S_OK);
  TACEMO_RENDERER_STATS s = {};
  // GetStats reads size to learn how much of the structure the caller has, so it must be set
  // before the call.
  s.size = sizeof(s);
  ASSERT_EQ(stats->GetStats(&s), S_OK);
  // Two seconds of 48 kHz stereo 16-bit audio: 48,000 frames * 4 bytes * 2 = 384,000 bytes.
  EXPECT_EQ(s.bytesConsumed,
            static_cast<ULONGLONG>(support::PcmDataBytes(48000, 2, 16, kDurationMs)));
  EXPECT_EQ(s.mediaTimeCovered, static_cast<REFERENCE_TIME>(kDurationMs) * kMs);
  EXPECT_EQ(s.firstStartTime, 0);
  EXPECT_EQ(s.lastStopTime, static_cast<REFERENCE_TIME>(kDurationMs) * kMs);
  EXPECT_GT(s.samplesReceived, 0u);
  EXPECT_EQ(s.samplesRendered, s.samplesReceived);
  EXPECT_EQ(s.samplesDropped, 0u);
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_EQ(s.overlaps, 0u);
  EXPECT_EQ(s.mediaTypeChanges, 0u);
  EXPECT_EQ(s.completeCount, 1u);
  // On the platform's clock: generous bounds only.
  EXPECT_GE(s.latenessMax, s.latenessP99);
  EXPECT_GE(s.latenessP99, s.latenessP50);
  EXPECT_LT(s.completeDelay, 2000 * kMs);
  ASSERT_EQ(graph.control->Stop(), S_OK);
  // Stopped, the figures stay readable.
  TACEMO_RENDERER_STATS after = {};
  after.size = sizeof(after);
  ASSERT_EQ(stats->GetStats(&after), S_OK);
  // The first snapshot was taken after EC_COMPLETE, when no more samples were due, so the two must
  // match exactly.
  EXPECT_EQ(after.bytesConsumed, s.bytesConsumed);
}

// Clean media through the platform's own parsers and decoder, at rates whose
// frames are no whole number of 100 ns units: the stamps the upstream rounds
// show neither gaps nor overlaps. Without a clock, so it runs at once.
struct CleanMediaCase {
  const char* name;
  const wchar_t* file;  // beside the test program; null: a 44.1 kHz mono WAV written here
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CleanMediaCase. Otherwise the case is printed as raw bytes.
void PrintTo(const CleanMediaCase& c, std::ostream* out) { *out << c.name; }

class CleanMediaTest : public RendererGraphTest,
                       public ::testing::WithParamInterface<CleanMediaCase> {};

std::wstring BesideTheProgram(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  // Keeps everything up to and including the last separator: C:\tests\run.exe becomes C:\tests\.
  // With no separator, npos + 1 wraps to 0, the path becomes empty and the bare name is returned.
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + name;
}

TEST_P(CleanMediaTest, ShowsNoGapsAndNoOverlaps) {
  const CleanMediaCase& c = GetParam();
  std::wstring path = graph.wav.Path();
  if (c.file) {
    path = BesideTheProgram(c.file);
  } else {
    // Has to happen before AddSourceFilter below, which opens the file at this path.
    ASSERT_EQ(support::WritePcmWav(path, 44100, 1, 16, kDurationMs), S_OK);
  }
  ASSERT_NE(MakeRenderer<CountingRenderer>(&filter), nullptr);
  ASSERT_EQ(graph.builder->AddFilter(filter.Get(), L"Velostra Tacemo"), S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph.builder->AddSourceFilter(path.c_str(), L"Source", &source), S_OK);
  ComPtr<IPin> sourceOut, rendererIn;
  ASSERT_EQ(FirstPin(source.Get(), PINDIR_OUTPUT, &sourceOut), S_OK);
  ASSERT_EQ(filter->FindPin(L"In", &rendererIn), S_OK);
  // The graph builder's Connect adds whatever parser or decoder is needed between the two pins, so
  // the same code serves both WAV and MP3.
  ASSERT_EQ(graph.builder->Connect(sourceOut.Get(), rendererIn.Get()), S_OK);
  // An explicit null, set before the run, also keeps the graph manager from choosing a default
  // clock when it starts.
  ASSERT_EQ(graph.graphFilter->SetSyncSource(nullptr), S_OK);
  RunToCompletion();
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(filter.As(&stats), S_OK);
  TACEMO_RENDERER_STATS s = {};
  s.size = sizeof(s);
  ASSERT_EQ(stats->GetStats(&s), S_OK);
  // Gaps and overlaps are found by comparing a sample with the audio before it, so a run of only
  // one or two samples would prove little.
  EXPECT_GT(s.samplesRendered, 10u);
  EXPECT_EQ(s.samplesRendered, s.samplesReceived);
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_EQ(s.gapTotal, 0);
  EXPECT_EQ(s.overlaps, 0u);
  EXPECT_EQ(s.lateArrivals, 0u) << "no clock, no lateness";
  ComPtr<IAMAudioRendererStats> audioStats;
  ASSERT_EQ(filter.As(&audioStats), S_OK);
  DWORD breaks = 1, second = 1;
  ASSERT_EQ(audioStats->GetStatParam(AM_AUDREND_STAT_PARAM_BREAK_COUNT, &breaks, &second), S_OK);
  // The break count includes late arrivals as well as gaps, so it is zero only when both are. It
  // starts at 1 so that an unwritten output fails.
  EXPECT_EQ(breaks, 0u);
  ASSERT_EQ(graph.control->Stop(), S_OK);
}

// At 44.1 kHz a frame lasts 10,000,000 / 44,100, about 226.76 units, so buffer stamps have to be
// rounded.
const CleanMediaCase kCleanMedia[] = {
    {"Wav44100Mono", nullptr},
    {"Mp344100Mono", L"tone-44k-mono.mp3"},
};

INSTANTIATE_TEST_SUITE_P(RealParsers, CleanMediaTest, ::testing::ValuesIn(kCleanMedia),
                         [](const ::testing::TestParamInfo<CleanMediaCase>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tacemo::testing
