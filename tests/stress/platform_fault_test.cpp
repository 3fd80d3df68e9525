// Failures of the objects the renderer calls but does not own: the clock's
// AdviseTime and GetTime, the allocator's Commit and GetBuffer, the graph's
// Notify, and the upstream pin's IMediaSeeking. The stream goes on without what
// failed (a sample is dropped or rendered at once, a pause waits for its stop,
// EC_COMPLETE still comes once), and nothing hangs or leaks (the fixture checks
// every reference).
#include <windows.h>

#include <evcode.h>
#include <vfwmsgs.h>

#include <atomic>
#include <gtest/gtest.h>

#include "doubles/fake_allocator.h"
#include "doubles/renderer_fixture.h"
#include "renderer/clocked_renderer_test_access.h"
#include "stress_test_support.h"

namespace tacemo::testing {
namespace {

class PlatformFaultTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    Connect();
  }

  ComPtr<IMediaSeeking> Seeking() {
    ComPtr<IMediaSeeking> seeking;
    EXPECT_EQ(filter.As(&seeking), S_OK);
    return seeking;
  }
};

TEST_F(PlatformFaultTest, RefusedAdviseWhileRunningDropsTheSampleAtOnce) {
  clock->FailAdvise(E_FAIL);
  ASSERT_EQ(filter->Run(0), S_OK);
  Delivery delivery(input.Get(), Sample(100, 110).Get());
  ASSERT_TRUE(delivery.WaitDone(5000)) << "a sample the clock cannot schedule must not wait";
  EXPECT_EQ(delivery.Result(), S_OK) << "a rejected sample is dropped quietly";
  EXPECT_EQ(renderer->consumed.load(), 0);
  EXPECT_FALSE(renderer->HasPendingSample());
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 0);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1) << "the stream still completes";
}

TEST_F(PlatformFaultTest, RefusedAdviseForTheSampleHeldByAPauseRendersItAtRun) {
  ASSERT_EQ(filter->Pause(), S_FALSE);
  Delivery delivery(input.Get(), Sample(100, 110).Get());
  FILTER_STATE state;
  ASSERT_EQ(filter->GetState(5000, &state), S_OK);
  clock->FailAdvise(E_FAIL);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_TRUE(delivery.WaitDone(5000)) << "an unschedulable held sample is rendered at once";
  EXPECT_EQ(delivery.Result(), S_OK);
  EXPECT_EQ(renderer->consumed.load(), 1);
}

TEST_F(PlatformFaultTest, FailedGetTimePostsEndOfStreamAtOnce) {
  clock->FailGetTime(E_FAIL);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1) << "no time, no timer: complete now";
  EXPECT_EQ(ClockedRendererTestAccess::CompletionTimer(renderer), 0);
  EXPECT_EQ(ClockedRendererTestAccess::FallbackTimer(renderer), nullptr);
}

// The allocator refuses to commit: the renderer's pause and run do not depend
// on it, an upstream thread finds no buffer, the pause waits for data as it
// would for any silent source, and the stop completes it.
TEST_F(PlatformFaultTest, RefusedCommitLeavesThePauseWaitingUntilStop) {
  auto allocator = MakeDouble<FakeAllocator>();
  ASSERT_EQ(input->NotifyAllocator(allocator.Get(), FALSE), S_OK);
  allocator->FailCommit(E_OUTOFMEMORY);
  EXPECT_EQ(filter->Pause(), S_FALSE);
  EXPECT_EQ(allocator->CommitCalls(), 1);
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(50, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(allocator->DecommitCalls(), 1);
  EXPECT_EQ(pin->Disconnect(), S_OK);
  connected = false;
  EXPECT_EQ(allocator->RefCount(), 1) << "the pin kept the allocator after disconnecting";
}

// An upstream thread blocked in GetBuffer, every buffer out: Stop decommits the
// allocator, which releases it.
TEST_F(PlatformFaultTest, StopReleasesAnUpstreamThreadBlockedInGetBuffer) {
  auto allocator = MakeDouble<FakeAllocator>();
  ASSERT_EQ(input->NotifyAllocator(allocator.Get(), FALSE), S_OK);
  ASSERT_EQ(filter->Pause(), S_FALSE);
  ComPtr<IMediaSample> only;
  ASSERT_EQ(allocator->GetBuffer(&only, nullptr, nullptr, 0), S_OK);
  std::atomic<HRESULT> waited{E_PENDING};
  TestThread upstreamThread([&] {
    IMediaSample* next = nullptr;
    waited = allocator->GetBuffer(&next, nullptr, nullptr, 0);
    if (next) next->Release();
  });
  while (allocator->WaitingGetBuffers() == 0) Sleep(1);
  EXPECT_EQ(filter->Stop(), S_OK);
  ASSERT_TRUE(upstreamThread.Join(5000)) << "Stop left the upstream thread in GetBuffer";
  EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
  only.Reset();
  EXPECT_EQ(pin->Disconnect(), S_OK);
  connected = false;
}

// A graph whose Notify fails: EC_COMPLETE is posted once per run all the same,
// the failure is not retried, and Run passes it on when it posts itself.
TEST_F(PlatformFaultTest, FailingNotifyCompletesOncePerRunWithoutRetrying) {
  graph->FailNotify(E_FAIL);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(pin->EndOfStream(), S_OK) << "the sink's failure is not the upstream's";
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
  EXPECT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1) << "a failed post is not retried";
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(filter->Run(0), E_FAIL) << "Run reports the post it made itself";
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 2);
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  // A sample after end of stream fails, and the failing abort still stops the stream.
  EXPECT_EQ(input->Receive(Sample(0, 10).Get()), E_UNEXPECTED);
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1);
  EXPECT_EQ(pin->EndOfStream(), VFW_E_RUNTIME_ERROR);
}

struct SeekingFault {
  const char* name;
  bool offered;     // the upstream pin answers IMediaSeeking at all
  HRESULT failure;  // what its methods answer (S_OK: they work)
};

void PrintTo(const SeekingFault& fault, std::ostream* out) { *out << fault.name; }

class UpstreamSeekingFaultTest : public PlatformFaultTest,
                                 public ::testing::WithParamInterface<SeekingFault> {};

// Without a working upstream IMediaSeeking the position calls fail with the
// upstream's answer (E_NOTIMPL when there is none), and the stream still
// completes: the position note at end of stream is not the renderer's business.
TEST_P(UpstreamSeekingFaultTest, PositionCallsFailAndTheStreamStillCompletes) {
  const SeekingFault& fault = GetParam();
  upstream->OfferSeeking(fault.offered);
  for (const char* method : {"ConvertTimeFormat", "GetStopPosition", "GetCurrentPosition",
                             "GetDuration", "SetPositions"}) {
    upstream->SetResult(method, fault.failure);
  }
  const HRESULT expected = fault.offered ? fault.failure : E_NOTIMPL;
  ComPtr<IMediaSeeking> seeking = Seeking();
  filter->SetSyncSource(nullptr);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(input->Receive(Sample(0, 10).Get()), S_OK);
  LONGLONG value = -1;
  EXPECT_EQ(seeking->GetCurrentPosition(&value), expected)
      << "asked upstream after a failed conversion";
  EXPECT_EQ(seeking->GetDuration(&value), expected);
  LONGLONG target = 0;
  LONGLONG stop = 0;
  EXPECT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_NoPositioning),
            expected);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
  EXPECT_EQ(seeking->GetCurrentPosition(&value), expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, UpstreamSeekingFaultTest,
                         ::testing::Values(SeekingFault{"Missing", false, E_NOTIMPL},
                                           SeekingFault{"Failing", true, E_UNEXPECTED},
                                           SeekingFault{"OutOfMemory", true, E_OUTOFMEMORY}),
                         [](const ::testing::TestParamInfo<SeekingFault>& info) {
                           return std::string(info.param.name);
                         });

// An upstream pin that says yes to IMediaSeeking and hands out nothing.
TEST_F(PlatformFaultTest, UpstreamHandingOutANullSeekingIsTreatedAsNone) {
  filter->Stop();
  ASSERT_EQ(pin->Disconnect(), S_OK);
  connected = false;
  auto strange = MakeDouble<FakeOutputPin>();
  strange->OfferSeeking(false);
  strange->OfferPosition(false);
  strange->HandOutNullSeeking(true);
  ASSERT_EQ(pin->ReceiveConnection(strange.Get(), pcm.Get()), S_OK);
  ComPtr<IMediaSeeking> seeking = Seeking();
  LONGLONG value = 0;
  EXPECT_EQ(seeking->GetDuration(&value), E_NOTIMPL);
  ComPtr<IMediaPosition> position;
  ASSERT_EQ(filter.As(&position), S_OK);
  REFTIME seconds = 0;
  EXPECT_EQ(position->get_Duration(&seconds), E_NOTIMPL);
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(strange->RefCount(), 1);
}

}  // namespace
}  // namespace tacemo::testing
