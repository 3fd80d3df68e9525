// The framework's input pin against the platform's own filters: the filter
// graph manager connects the WAVE parser (fed by its async file source) to a
// small PCM sink built on FilterCore and InputPinCore, and the parser's
// streaming thread delivers real samples through IMemInputPin.

#include <windows.h>

#include <control.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_sample.h"
#include "doubles/test_com.h"
#include "filter/filter_core_test_access.h"
#include "filter/framework_doubles.h"
#include "support/wav_file.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using support::ScopedTempFile;
using testing::CallLog;
using testing::FilterHandle;
using testing::ScopedCoInit;
using testing::TestFilter;
using testing::TestInputPin;

// The platform's WAVE parser; not in the headers.
// {D51BD5A1-7548-11CF-A520-0080C77EF58A}
const CLSID kWaveParserClassId = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

constexpr DWORD kRate = 8000;
constexpr WORD kChannels = 1;
constexpr WORD kBits = 16;
constexpr DWORD kDurationMs = 1500;
// REFERENCE_TIME counts units of 100 nanoseconds, so 1 ms is 10,000 units and 1500 ms is
// 15,000,000. The LL suffix keeps the product in 64 bits.
constexpr REFERENCE_TIME kDuration = kDurationMs * 10000LL;
constexpr DWORD kWaitMs = 20000;  // generous: the graph streams as fast as it can

// Refusal is S_FALSE, which is a success code, so the result has to be compared with S_OK. Only
// the major type and subtype are looked at; the format block is not read here.
HRESULT AcceptPcm(const AM_MEDIA_TYPE* type) {
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
      !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM)) {
    return S_FALSE;
  }
  return S_OK;
}

// Returns the first pin of the wanted direction. Null stands both for a failed enumeration and for
// no match. ReleaseAndGetAddressOf drops the previous round's pin before Next stores another, so
// skipped pins do not leak.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return nullptr;
}

struct ConnectMode {
  const char* name;
  bool direct;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the mode's name instead
// of its raw bytes.
void PrintTo(const ConnectMode& mode, std::ostream* os) { *os << mode.name; }

class GraphPeerTest : public ::testing::TestWithParam<ConnectMode> {
 protected:
  void SetUp() override {
    // Read before the sink exists, so that the comparison at the end of TearDown covers every
    // object the test creates.
    liveBefore = LiveObjectCount;
    ASSERT_EQ(support::WritePcmWav(wav.Path(), kRate, kChannels, kBits, kDurationMs), S_OK);
    sink.reset(new FilterHandle(new TestFilter(&log)));
    in = (*sink)->AddInputPin(L"In");
    in->script.acceptFunction = AcceptPcm;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
        S_OK);
    ASSERT_EQ(graph->AddSourceFilter(wav.Path().c_str(), L"source", &source), S_OK);
    ASSERT_EQ(
        CoCreateInstance(kWaveParserClassId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parser)),
        S_OK);
    ASSERT_EQ(graph->AddFilter(parser.Get(), L"parser"), S_OK);
    ComPtr<IPin> sourceOut = FindPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> parserIn = FindPin(parser.Get(), PINDIR_INPUT);
    ASSERT_TRUE(sourceOut && parserIn);
    // The parser's input is connected before its output is looked up, because a parser exposes
    // output pins from what it reads in the source.
    ASSERT_EQ(graph->ConnectDirect(sourceOut.Get(), parserIn.Get(), nullptr), S_OK);
    parserOut = FindPin(parser.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(parserOut);
    ASSERT_EQ(graph->AddFilter((*sink)->AsBaseFilter(), L"sink"), S_OK);
    ASSERT_EQ(graph.As(&control), S_OK);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT cut SetUp short, so control and sink may still be null
    // here. Stopping comes first, so that the parser's thread has ended before the pins and
    // filters are released.
    if (control) control->Stop();
    control.Reset();
    parserOut.Reset();
    parser.Reset();
    source.Reset();
    graph.Reset();
    if (sink) {
      // The one reference left is the handle's own. This holds only after the graph above has been
      // released, since a filter in a graph is referenced by it.
      EXPECT_EQ((*sink)->RefCount(), 1) << "the graph kept a reference on the sink";
      EXPECT_FALSE(in->IsConnected());
      EXPECT_EQ(in->allocator.Get(), nullptr) << "the allocator outlived the connection";
    }
    sink.reset();
    EXPECT_EQ(LiveObjectCount, liveBefore);
  }

  // ConnectDirect joins exactly these two pins, while Connect allows the graph manager to put
  // other filters between them. The null media type leaves the choice of type to the pins.
  HRESULT ConnectSink() {
    const ConnectMode& mode = GetParam();
    return mode.direct ? graph->ConnectDirect(parserOut.Get(), in->AsPin(), nullptr)
                       : graph->Connect(parserOut.Get(), in->AsPin());
  }
  // Waits until the parser's thread has delivered the stream's end.
  void Stream() {
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(in->WaitForEndOfStream(kWaitMs)) << "no end of stream";
  }
  // What a whole pass of the file must look like: times that follow each
  // other from 0 to the file's end, and every byte.
  void ExpectWholeStream(const std::vector<TestInputPin::Received>& samples) {
    ASSERT_FALSE(samples.empty());
    // Carries the previous sample's stop time, so a gap or an overlap shows up as a wrong start.
    // After the loop it holds the last stop time, which must be 15,000,000.
    REFERENCE_TIME expectedStart = 0;
    LONGLONG bytes = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(i);
      const TestInputPin::Received& sample = samples[i];
      EXPECT_EQ(sample.result, S_OK);
      EXPECT_TRUE(sample.flags & AM_SAMPLE_TIMEVALID);
      EXPECT_EQ(sample.start, expectedStart);
      EXPECT_GT(sample.stop, sample.start);
      expectedStart = sample.stop;
      bytes += sample.actual;
    }
    EXPECT_EQ(expectedStart, kDuration);
    // At 8000 frames a second, one channel and 2 bytes a sample, 1.5 seconds come to 24,000 bytes.
    EXPECT_EQ(bytes, support::PcmDataBytes(kRate, kChannels, kBits, kDurationMs));
  }
  void Disconnect() {
    // The graph manager's Disconnect breaks one side only, so it is called once for each pin of
    // the connection.
    EXPECT_EQ(graph->Disconnect(parserOut.Get()), S_OK);
    EXPECT_EQ(graph->Disconnect(in->AsPin()), S_OK);
    EXPECT_EQ(graph->RemoveFilter((*sink)->AsBaseFilter()), S_OK);
    EXPECT_EQ(FilterCoreTestAccess::Graph(sink->get()), nullptr);
  }

  // Declared first, so COM is initialized before the other members are built and is left only
  // after the interface pointers below have been destroyed.
  ScopedCoInit com;
  ScopedTempFile wav{L"framework.wav"};
  CallLog log;
  LONG liveBefore = 0;
  std::unique_ptr<FilterHandle> sink;
  // Borrowed from the sink's filter, so it must not be used after sink.reset().
  TestInputPin* in = nullptr;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source;
  ComPtr<IBaseFilter> parser;
  ComPtr<IPin> parserOut;
  ComPtr<IMediaControl> control;
};

TEST_P(GraphPeerTest, ParserConnectsAndNegotiatesTheAllocator) {
  ASSERT_EQ(ConnectSink(), S_OK);
  ComPtr<IPin> peer;
  ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
  // Getting the parser's own pin back shows that Connect, too, inserted no filter in between.
  EXPECT_EQ(peer.Get(), parserOut.Get());
  AM_MEDIA_TYPE type;
  ASSERT_EQ(in->ConnectionMediaType(&type), S_OK);
  EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM));
  ASSERT_TRUE(IsEqualGUID(type.formattype, FORMAT_WaveFormatEx));
  // The fields read below end at byte 16, where wBitsPerSample stops. A plain PCM block may lack
  // the cbSize field that follows, so sizeof(WAVEFORMATEX) would ask too much.
  ASSERT_GE(type.cbFormat, 16u);
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(format->nSamplesPerSec, kRate);
  EXPECT_EQ(format->nChannels, kChannels);
  EXPECT_EQ(format->wBitsPerSample, kBits);
  // ConnectionMediaType hands the caller its own format block, which has to be freed; the
  // structure itself is on the stack.
  ReleaseMediaTypeContents(&type);
  EXPECT_NE(in->allocator.Get(), nullptr) << "the upstream pin announced no allocator";
  EXPECT_EQ(log.Count("in.OnConnected"), 1);
  Disconnect();
}

TEST_P(GraphPeerTest, RealSamplesArriveWithTheirTimes) {
  ASSERT_EQ(ConnectSink(), S_OK);
  Stream();
  ExpectWholeStream(in->ReceivedSamples());
  EXPECT_EQ(in->EndOfStreamCount(), 1);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(FilterCoreTestAccess::State(sink->get()), State_Stopped);
  EXPECT_EQ(log.Count("in.OnActivate"), 1);
  EXPECT_EQ(log.Count("in.OnDeactivate"), 1);
  EXPECT_EQ(log.Matching("in.OnRun").size(), 1u);

  // Stopped, the upstream pin has decommitted the allocator: nothing is lent out.
  ComPtr<IMediaSample> buffer;
  // AM_GBF_NOWAIT keeps the call from blocking. It has to come before Disconnect, while the pin
  // still holds the allocator.
  EXPECT_EQ(in->allocator->GetBuffer(&buffer, nullptr, nullptr, AM_GBF_NOWAIT),
            VFW_E_NOT_COMMITTED);
  // A sample arriving late, while stopped, is refused by the receive checks.
  auto late = testing::MakeDouble<testing::FakeSample>();
  EXPECT_EQ(static_cast<IMemInputPin*>(in)->Receive(late.Get()), VFW_E_WRONG_STATE);
  Disconnect();
}

TEST_P(GraphPeerTest, SeekingFlushesAndStreamsAgain) {
  ASSERT_EQ(ConnectSink(), S_OK);
  Stream();
  // The seek is made while paused, after the first pass has ended.
  ASSERT_EQ(control->Pause(), S_OK);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(parserOut.As(&seeking), S_OK);
  // Taken before the seek: a paused parser may deliver samples of the second pass as soon as the
  // flush is over, before Run is called.
  const size_t firstPass = in->ReceivedSamples().size();
  LONGLONG start = 0;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_GE(in->FlushCount(), 1);
  EXPECT_FALSE(in->flushing) << "the flush ended";
  const auto flushLog = log.Matching("in.");
  EXPECT_NE(std::find(flushLog.begin(), flushLog.end(), "in.EndFlush"), flushLog.end());
  ASSERT_EQ(control->Run(), S_OK);
  const DWORD deadline = GetTickCount() + kWaitMs;
  while (in->EndOfStreamCount() < 2 && GetTickCount() < deadline) Sleep(10);
  // The count runs on across both passes: the first brought it to 1 and the second must bring it
  // to 2.
  ASSERT_EQ(in->EndOfStreamCount(), 2) << "no end of the second pass";
  const auto samples = in->ReceivedSamples();
  // Only the samples after the first pass are checked, and their times must start from 0 again.
  ExpectWholeStream(
      std::vector<TestInputPin::Received>(samples.begin() + firstPass, samples.end()));
  ASSERT_EQ(control->Stop(), S_OK);
  Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Modes, GraphPeerTest,
                         ::testing::Values(ConnectMode{"ConnectDirect", true},
                                           ConnectMode{"Connect", false}),
                         [](const ::testing::TestParamInfo<ConnectMode>& info) {
                           // The name becomes the suffix of each test's name, so it must be unique
                           // and free of spaces.
                           return info.param.name;
                         });

}  // namespace
}  // namespace tacemo
