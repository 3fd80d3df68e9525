/*
 * Drives a clocked renderer through its filter, pin and input interfaces, against a fake clock set
 * by hand and a fake graph that records the events it is sent. The fixture supplies the renderer,
 * and Connect gives it an upstream before a test moves it through Pause, Run, Stop or a flush. A
 * receive that is expected to block goes through a Delivery, so that the test's thread stays free
 * to act on it; a direct Receive is for calls that must return at once. Tests make sure a sample
 * is held, or its advise registered, before they move the clock or the state.
 */
#include "renderer/clocked_renderer.h"

#include <gtest/gtest.h>
#include <string>

#include "doubles/renderer_fixture.h"
#include "filter/filter_core_test_access.h"
#include "renderer/clocked_renderer_test_access.h"

namespace tacemo::testing {
namespace {

TEST_F(RendererTest, NewRendererIsStoppedWithOnePinCalledIn) {
  HRESULT result;
  EXPECT_EQ(StateNow(&result), State_Stopped);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(renderer->PinCount(), 1);
  EXPECT_EQ(renderer->PinAt(1), nullptr);
  PIN_INFO info = {};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo returns the filter with a reference added, which is the caller's to release.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"In");
  CoTaskMemFree(id);
}

TEST_F(RendererTest, FindPinKnowsOnlyIn) {
  for (const wchar_t* id : {L"in", L"IN", L"Input", L"", L"In "}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(id)));
    // A pointer that starts out non-null shows that a failed search clears it.
    IPin* found = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(filter->FindPin(id, &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
  }
  // The id is a valid one, so the error can only come from the missing out pointer.
  EXPECT_EQ(filter->FindPin(L"In", nullptr), E_POINTER);
}

TEST_F(RendererTest, UnconnectedRendererCompletesAtOnceAndRunPostsComplete) {
  // No sample can arrive without a connection, so the pause has nothing to wait for and returns
  // S_OK, where a connected renderer returns S_FALSE.
  EXPECT_EQ(filter->Pause(), S_OK);
  HRESULT result;
  EXPECT_EQ(StateNow(&result), State_Paused);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(filter->Run(5 * kMs), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 1);
  EXPECT_EQ(graph->Events()[0].param2, reinterpret_cast<LONG_PTR>(filter.Get()));
  EXPECT_EQ(FilterCoreTestAccess::StreamStart(renderer), 0)
      << "an unconnected run keeps the stream start";
}

TEST_F(RendererTest, PauseIsIntermediateUntilTheFirstSample) {
  Connect();
  EXPECT_EQ(filter->Pause(), S_FALSE);
  HRESULT result;
  EXPECT_EQ(StateNow(&result), State_Paused);
  EXPECT_EQ(result, VFW_S_STATE_INTERMEDIATE);

  Delivery delivery(input.Get(), Sample(0, 10).Get());
  FILTER_STATE state;
  // This call is also the wait for the delivery to arrive. Without it, Stop could run before there
  // is a sample to release.
  EXPECT_EQ(filter->GetState(10000, &state), S_OK) << "the first sample completes the pause";
  EXPECT_EQ(state, State_Paused);
  EXPECT_TRUE(delivery.StillBlockedAfter(50)) << "a paused renderer holds its sample";
  EXPECT_EQ(filter->Stop(), S_OK);
  ASSERT_TRUE(delivery.WaitDone());
  // The upstream sees success although the sample was discarded: being stopped is no streaming
  // error.
  EXPECT_EQ(delivery.Result(), S_OK);
  EXPECT_EQ(renderer->consumed, 0) << "a sample released by stop is not rendered";
}

TEST_F(RendererTest, SampleIsHeldUntilItsTimeOnTheClock) {
  Connect();
  clock->SetTime(1000 * kMs);
  ASSERT_EQ(filter->Run(1000 * kMs), S_OK);
  // Due at the run's start plus the sample's: 1000 + 500 = 1500 ms on the clock. So 1499 must
  // still hold it and 1500 must release it.
  Delivery delivery(input.Get(), Sample(500, 600).Get());
  ASSERT_TRUE(WaitHeld(delivery));
  // The clock moves only once the advise is registered, so the release at 1500 comes from the
  // advise and not from a sample that arrived late.
  ASSERT_TRUE(clock->WaitForPendingAdvises(1, 10000));
  clock->SetTime(1499 * kMs);
  EXPECT_TRUE(delivery.StillBlockedAfter(100));
  EXPECT_EQ(renderer->consumed, 0);
  clock->SetTime(1500 * kMs);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(delivery.Result(), S_OK);
  EXPECT_EQ(renderer->consumed, 1);
  // The clock gets the run's start and the sample's start as two values, not their sum.
  EXPECT_EQ(clock->LastAdviseBase(), 1000 * kMs);
  EXPECT_EQ(clock->LastAdviseStream(), 500 * kMs);
}

TEST_F(RendererTest, SamplesWithoutClockOrTimesRenderAtOnce) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  auto untimed = MakeDouble<FakeSample>();
  untimed->ClearTime();
  EXPECT_EQ(input->Receive(untimed.Get()), S_OK);
  EXPECT_EQ(renderer->consumed, 1);
  EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
  // 100 s ahead of the run's start: if a clock were still consulted, this call would block the
  // test's own thread.
  EXPECT_EQ(input->Receive(Sample(100000, 100010).Get()), S_OK);
  EXPECT_EQ(renderer->consumed, 2);
  EXPECT_EQ(clock->AdviseCalls(), 0);
}

TEST_F(RendererTest, InvertedTimesAreDroppedWhileRunningAndRenderedAtOnceAfterPause) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(input->Receive(Sample(20, 10).Get()), S_OK) << "dropped without a word";
  EXPECT_EQ(renderer->consumed, 0);
  EXPECT_EQ(graph->Events().size(), 0u);

  // The stop takes the renderer out of the run, so that the next inverted sample arrives during a
  // pause that still waits for one.
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->Pause(), S_FALSE);
  Delivery delivery(input.Get(), Sample(20, 10).Get());
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(10000, &state), S_OK) << "held while paused, completing the pause";
  // The inverted times were not judged when the sample arrived. Run finds it already held and
  // renders it instead of dropping it, so the count goes from 0 to 1.
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(renderer->consumed, 1) << "it cannot be scheduled, so it is rendered at once";
}

TEST_F(RendererTest, EqualStartAndStopIsScheduled) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  // Only a stop before the start counts as inverted. A sample of no length keeps its place on the
  // clock.
  Delivery delivery(input.Get(), Sample(30, 30).Get());
  ASSERT_TRUE(WaitHeld(delivery));
  EXPECT_EQ(clock->PendingAdvises(), 1) << "scheduled, not rendered at once";
  clock->SetTime(30 * kMs);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(renderer->consumed, 1);
}

TEST_F(RendererTest, PauseKeepsTheWaitingSampleAndRunReschedulesIt) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  Delivery delivery(input.Get(), Sample(100, 110).Get());
  ASSERT_TRUE(WaitHeld(delivery));
  EXPECT_EQ(filter->Pause(), S_OK) << "complete at once: a sample is held";
  EXPECT_EQ(clock->PendingAdvises(), 0) << "the advise is cancelled";
  // Past the due time of the first run, 0 + 100 ms, so only the pause can be holding the sample
  // now.
  clock->SetTime(150 * kMs);
  EXPECT_TRUE(delivery.StillBlockedAfter(50)) << "paused: not rendered although due";
  // The new due time is 200 + 100 = 300 ms. With the clock at 150 the sample has to wait again.
  ASSERT_EQ(filter->Run(200 * kMs), S_OK);
  EXPECT_EQ(clock->LastAdviseBase(), 200 * kMs) << "rescheduled against the new start";
  EXPECT_TRUE(delivery.StillBlockedAfter(50));
  clock->SetTime(300 * kMs);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(renderer->consumed, 1);
}

// Stop and flush release a waiting streaming thread and return only after it
// has left, whatever the renderer was doing.
struct ReleaseCase {
  const char* name;
  // False means paused.
  bool running;
  bool flush;  // BeginFlush instead of Stop
};

class ReleaseTest : public RendererTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, WaitingThreadLeavesBeforeTheCallReturns) {
  const ReleaseCase& c = GetParam();
  Connect();
  if (c.running) {
    ASSERT_EQ(filter->Run(0), S_OK);
  } else {
    ASSERT_EQ(filter->Pause(), S_FALSE);
  }
  // The start lies 1000 s ahead and the clock is never moved, so nothing but the stop or the flush
  // can let the thread go.
  Delivery delivery(input.Get(), Sample(1000000, 1000010).Get());
  ASSERT_TRUE(WaitHeld(delivery));
  if (c.flush) {
    EXPECT_EQ(pin->BeginFlush(), S_OK);
  } else {
    EXPECT_EQ(filter->Stop(), S_OK);
  }
  // What the call waits for: the thread out of the receive path. Its return
  // through the pin to the upstream comes after, on a loaded machine later.
  EXPECT_FALSE(ClockedRendererTestAccess::InReceivePath(renderer))
      << "the call returned before the thread left";
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(delivery.Result(), S_OK);
  EXPECT_EQ(renderer->consumed, 0);
  EXPECT_EQ(renderer->HasPendingSample(), FALSE);
  EXPECT_EQ(clock->PendingAdvises(), 0);
  if (c.flush) {
    EXPECT_EQ(input->Receive(Sample(0, 1).Get()), E_FAIL) << "refused while flushing";
    EXPECT_EQ(pin->EndFlush(), S_OK);
    // Only a running renderer can be tried this way: a paused one would hold the sample and block
    // the test's thread.
    if (c.running) {
      EXPECT_EQ(input->Receive(Sample(0, 1).Get()), S_OK) << "accepted after the flush";
      EXPECT_EQ(renderer->consumed, 1);
    }
  }
  // Letting a thread go is neither the end of the stream nor a failure, so the graph hears of
  // neither.
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0);
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 0);
}

INSTANTIATE_TEST_SUITE_P(StopAndFlush, ReleaseTest,
                         ::testing::Values(ReleaseCase{"StopWhilePaused", false, false},
                                           ReleaseCase{"StopWhileRunning", true, false},
                                           ReleaseCase{"FlushWhilePaused", false, true},
                                           ReleaseCase{"FlushWhileRunning", true, true}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                           return info.param.name;
                         });

TEST_F(RendererTest, StopReleasesAThreadHeldByAnUnconnectedRenderer) {
  // The pause is complete without a sample, yet a sample handed to the input directly is still
  // held.
  ASSERT_EQ(filter->Pause(), S_OK);
  Delivery delivery(input.Get(), Sample(0, 10).Get());
  ASSERT_TRUE(WaitHeld(delivery));
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_TRUE(delivery.WaitDone()) << "the caller's thread must not hang";
  EXPECT_EQ(renderer->HasPendingSample(), FALSE);
}

TEST_F(RendererTest, SecondSampleWhileOneIsHeldIsUnexpectedAndCompletesThePause) {
  Connect();
  ASSERT_EQ(filter->Pause(), S_FALSE);
  Delivery first(input.Get(), Sample(0, 10).Get());
  FILTER_STATE state;
  // Waits until the first sample is held. Otherwise the two receives could race, and the direct
  // one could become the held one and block.
  ASSERT_EQ(filter->GetState(10000, &state), S_OK);
  EXPECT_EQ(input->Receive(Sample(10, 20).Get()), E_UNEXPECTED);
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1);
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_TRUE(first.WaitDone());
}

TEST_F(RendererTest, FailedReceivePostsAbortThenCompleteOnceAndSetsRuntimeError) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  // Ending the stream with no sample outstanding completes it at once, so here EC_COMPLETE comes
  // before the abort.
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 1);
  EXPECT_EQ(input->Receive(Sample(0, 10).Get()), E_UNEXPECTED) << "a sample after end of stream";
  auto events = graph->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].code, EC_ERRORABORT);
  EXPECT_EQ(events[1].param1, E_UNEXPECTED);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1) << "the stream had completed already";
  // The first failure returns its own code. From then on the run-time error refuses samples with
  // E_FAIL and posts nothing.
  EXPECT_EQ(input->Receive(Sample(0, 10).Get()), E_FAIL);
  EXPECT_EQ(pin->EndOfStream(), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(graph->Events().size(), 2u) << "nothing more after the run-time error";
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  // A start equal to the run's is due at once, so the direct call returns.
  EXPECT_EQ(input->Receive(Sample(0, 0).Get()), S_OK) << "a stop clears the run-time error";
}

TEST_F(RendererTest, FailedReceiveWhileStreamingPostsCompleteWhenNotYetComplete) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  auto refusing = MakeDouble<FakeSample>();
  // The sample's own error code does not come through: both the caller and the abort event get
  // E_FAIL.
  refusing->FailGetProperties(E_ACCESSDENIED);
  EXPECT_EQ(input->Receive(refusing.Get()), E_FAIL);
  auto events = graph->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].param1, E_FAIL);
  // The stream had not ended, so the abort is followed by a completion; a graph waiting for the
  // end is not left waiting.
  EXPECT_EQ(events[1].code, EC_COMPLETE);
}

TEST_F(RendererTest, SampleCarryingAnAcceptedTypeChangesTheConnectionType) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  // 8000 Hz, one channel, 8 bits; the rate is read back from the connection below.
  PcmType mono(8000, 1, 8);
  auto sample = Sample(0, 0);
  sample->SetMediaType(mono.Get());
  EXPECT_EQ(input->Receive(sample.Get()), S_OK);
  AM_MEDIA_TYPE now = {};
  ASSERT_EQ(pin->ConnectionMediaType(&now), S_OK);
  ASSERT_EQ(now.cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(now.pbFormat)->nSamplesPerSec, 8000u);
  // ConnectionMediaType allocates the format block for the caller, who frees it.
  CoTaskMemFree(now.pbFormat);
  EXPECT_EQ(renderer->consumed, 1);
}

TEST_F(RendererTest, SampleCarryingARefusedTypeRaisesARuntimeError) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  // The upstream gets the general E_FAIL. The precise reason travels in the first parameter of the
  // abort event.
  EXPECT_EQ(input->Receive(VideoSample(0, 0).Get()), E_FAIL);
  ASSERT_GE(graph->EventCount(EC_ERRORABORT), 1);
  EXPECT_EQ(graph->Events()[0].param1, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(input->Receive(Sample(0, 0).Get()), E_FAIL) << "refused after the run-time error";
  EXPECT_EQ(renderer->consumed, 0);
  // The renderer keeps running throughout: a flush alone lifts the run-time error, without a stop.
  ASSERT_EQ(pin->BeginFlush(), S_OK);
  ASSERT_EQ(pin->EndFlush(), S_OK);
  EXPECT_EQ(input->Receive(Sample(0, 0).Get()), S_OK) << "a flush clears it";
}

TEST_F(RendererTest, ReceiveWhileStoppedHoldsNothing) {
  Connect();
  // The refusal is no run-time error, so no abort is posted.
  EXPECT_EQ(input->Receive(Sample(0, 10).Get()), E_FAIL);
  EXPECT_EQ(renderer->HasPendingSample(), FALSE);
  EXPECT_EQ(graph->Events().size(), 0u);
}

TEST_F(RendererTest, SeekingFacesAreFacesOfTheFilter) {
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(filter.As(&seeking), S_OK);
  ComPtr<IMediaPosition> position;
  // Goes from one interface to the next and back to the filter. Arriving at the same pointer shows
  // that they belong to one object and share its reference count.
  ASSERT_EQ(seeking.As(&position), S_OK);
  ComPtr<IBaseFilter> back;
  ASSERT_EQ(position.As(&back), S_OK);
  EXPECT_EQ(back.Get(), filter.Get());
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL) << "unconnected";
}

// A renderer released while running, never stopped or disconnected, as a graph
// torn down in a hurry leaves it.
class ReleasedWhileRunningTest : public RendererTest {
 protected:
  // Drops the fixture's references one after the other so that the renderer is destroyed here,
  // while still running, and then builds a new one. SetUp replaces the fixture's members, so a
  // caller that wants to look at the old graph or clock afterwards must copy the pointer first.
  void ReleaseWithoutStop() {
    filter->JoinFilterGraph(nullptr, nullptr);
    input.Reset();
    pin.Reset();
    renderer = nullptr;
    filter.Reset();
    // The filter has really been destroyed, not merely let go by the test.
    EXPECT_EQ(LiveObjectCount, liveBefore);
    EXPECT_EQ(clock->PendingAdvises(), 0) << "the advise was not cancelled";
    EXPECT_EQ(upstream->RefCount(), 1) << "the peer reference outlived the pin";
    // TearDown checks a fresh renderer.
    connected = false;
    SetUp();
  }
};

TEST_F(ReleasedWhileRunningTest, ArmedCompletionTimerNeverReachesTheFreedRenderer) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  // The sample starts at 0 and is rendered at once, but it lasts until 300 ms. The end of stream
  // therefore has to wait for that time, which is what arms the timer.
  ASSERT_EQ(input->Receive(Sample(0, 300).Get()), S_OK);
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  EXPECT_NE(ClockedRendererTestAccess::CompletionTimer(renderer), 0)
      << "300 ms ahead arms the timer";
  // Keeps the graph the timer would have reported to, since the fixture gets another one.
  auto oldGraph = graph;
  ReleaseWithoutStop();
  Sleep(600);  // past the timer's time
  EXPECT_EQ(oldGraph->EventCount(EC_COMPLETE), 0);
}

TEST_F(ReleasedWhileRunningTest, OutstandingAdviseIsCancelled) {
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  // Admitted as the streaming thread would, then left waiting on its advise.
  ASSERT_EQ(ClockedRendererTestAccess::AdmitSample(renderer, Sample(5000, 5010).Get()), S_OK);
  // No thread stays blocked in Receive, where it would still be using the renderer as it is freed.
  // Only the advise is left behind.
  ClockedRendererTestAccess::AbandonReceivePath(renderer);
  ASSERT_EQ(clock->PendingAdvises(), 1);
  auto oldClock = clock;
  ReleaseWithoutStop();
  EXPECT_EQ(oldClock->PendingAdvises(), 0);
  // The copy held here is the last reference: the fixture's and the filter's are both gone.
  EXPECT_EQ(oldClock->RefCount(), 1);
}

// A clock replaced while a sample waits on its advise: the advise is
// cancelled on the old clock at once and made again on the new one for the
// same time, so the old clock can go and the sample keeps its due time. With
// no new clock, or one that refuses the advise, the sample is due at once.
struct ClockSwapCase {
  const char* name;
  enum Replacement { kAnother, kNone, kRefusing } replacement;
};

void PrintTo(const ClockSwapCase& c, std::ostream* out) { *out << c.name; }

class ClockSwapTest : public RendererTest, public ::testing::WithParamInterface<ClockSwapCase> {};

TEST_P(ClockSwapTest, AdviseMovesToTheNewClock) {
  const ClockSwapCase& c = GetParam();
  constexpr REFERENCE_TIME kDue = 100 * kMs;
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  Delivery delivery(input.Get(), Sample(100, 110).Get());
  // The swap must find an advise to move; made earlier, it would only change which clock the
  // sample first meets.
  ASSERT_TRUE(clock->WaitForPendingAdvises(1, 10000));
  ASSERT_EQ(clock->PendingAdvises(), 1);
  auto next = MakeDouble<FakeClock>();
  // The clock refuses only the advise. SetSyncSource still succeeds, and the filter keeps the
  // clock and its reference.
  if (c.replacement == ClockSwapCase::kRefusing) next->FailAdvise(E_INVALIDARG);
  IReferenceClock* replacement = c.replacement == ClockSwapCase::kNone ? nullptr : next.Get();
  ASSERT_EQ(filter->SetSyncSource(replacement), S_OK);
  EXPECT_EQ(clock->PendingAdvises(), 0) << "left pending on the old clock";
  EXPECT_EQ(clock->RefCount(), 1) << "the old clock is the caller's alone";
  if (replacement) {
    EXPECT_EQ(next->RefCount(), 2) << "one reference, the filter's";
  }
  if (c.replacement == ClockSwapCase::kAnother) {
    EXPECT_EQ(next->PendingAdvises(), 1);
    // The sample's start is passed on unchanged, so the due time stays at 0 + 100 ms, now on the
    // new clock.
    EXPECT_EQ(next->LastAdviseStream(), kDue);
    clock->SetTime(kDue);  // the old clock's time no longer counts
    EXPECT_TRUE(delivery.StillBlockedAfter(50));
    next->SetTime(kDue);
  }
  // With no clock or a refusing one, nobody has moved any time forward, so only the swap itself
  // can have released the sample.
  ASSERT_TRUE(delivery.WaitDone()) << "never released";
  EXPECT_EQ(delivery.Result(), S_OK);
  EXPECT_EQ(renderer->consumed.load(), 1);
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(next->PendingAdvises(), 0);
  EXPECT_EQ(next->RefCount(), 1);
}

const ClockSwapCase kClockSwapCases[] = {
    {"AnotherClock", ClockSwapCase::kAnother},
    {"NoClock", ClockSwapCase::kNone},
    {"ClockThatRefuses", ClockSwapCase::kRefusing},
};

INSTANTIATE_TEST_SUITE_P(Replacements, ClockSwapTest, ::testing::ValuesIn(kClockSwapCases),
                         [](const ::testing::TestParamInfo<ClockSwapCase>& info) {
                           return std::string(info.param.name);
                         });

// The filter keeps one counted reference on its clock, whatever the state.
TEST_F(RendererTest, HoldsExactlyOneReferenceOnItsClock) {
  // One reference is the test's and one the filter's.
  EXPECT_EQ(clock->RefCount(), 2) << "stopped";
  Connect();
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(clock->RefCount(), 2) << "running";
  Delivery delivery(input.Get(), Sample(100, 110).Get());
  ASSERT_TRUE(clock->WaitForPendingAdvises(1, 10000));
  ASSERT_EQ(clock->PendingAdvises(), 1);
  EXPECT_EQ(clock->RefCount(), 2) << "with a sample waiting on an advise";
  clock->SetTime(100 * kMs);
  ASSERT_TRUE(delivery.WaitDone());
  ASSERT_EQ(filter->Stop(), S_OK);
  // Stopping does not let the clock go, so the next run can use it without another SetSyncSource.
  EXPECT_EQ(clock->RefCount(), 2) << "stopped again";
}

}  // namespace
}  // namespace tacemo::testing
