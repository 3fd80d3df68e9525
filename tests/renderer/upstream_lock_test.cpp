// The renderer calls upstream with none of its own locks held: an upstream
// filter that takes its own lock in those calls, while its streaming thread
// holds that lock inside our receive path, must not deadlock with it.

#include <windows.h>

#include <evcode.h>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "doubles/renderer_fixture.h"

namespace tacemo::testing {
namespace {

// Generous, and a bound rather than a hang: a wait for the streaming thread's
// lock that runs out means the caller held a lock the streaming thread needed.
constexpr DWORD kLockBoundMs = 5000;
constexpr LONGLONG kStopPosition = 123456789;

// The IMediaSeeking calls the locking upstream refuses: it answers only
// GetStopPosition and ConvertTimeFormat.
const char* const kRefusedSeeking[] = {
    "GetCapabilities",
    "CheckCapabilities",
    "IsFormatSupported",
    "QueryPreferredFormat",
    "GetTimeFormat",
    "IsUsingTimeFormat",
    "SetTimeFormat",
    "GetDuration",
    "GetCurrentPosition",
    "SetPositions",
    "GetPositions",
    "GetAvailable",
    "SetRate",
    "GetRate",
    "GetPreroll",
};

// The fixture's upstream pin as the output pin of a simple source filter with
// a streaming lock: its streaming thread holds the lock while it delivers, and
// GetStopPosition and ConvertTimeFormat take it (a Win32 mutex, so the thread
// that holds it may take it again). The first call of the chosen one runs the
// test's hook before it takes the lock, so the streaming thread can be set
// going at exactly that moment.
class UpstreamLockTest : public RendererTest {
 protected:
  enum Method { kGetStopPosition, kConvertTimeFormat };

  UpstreamLockTest() : streamLock(CreateMutexW(nullptr, FALSE, nullptr)) {}
  ~UpstreamLockTest() override { CloseHandle(streamLock); }

  void ConnectLockingUpstream() {
    for (const char* method : kRefusedSeeking) upstream->SetResult(method, E_NOTIMPL);
    upstream->OfferPosition(false);
    upstream->SetStopPosition(kStopPosition);
    upstream->SetCallHook("GetStopPosition", [this] { return TakeLockFor(kGetStopPosition); });
    upstream->SetCallHook("ConvertTimeFormat", [this] { return TakeLockFor(kConvertTimeFormat); });
    Connect();
    // Made on first demand: from now on it notes every sample's times.
    ASSERT_EQ(filter.As(&seeking), S_OK);
  }

  // Set before the calls begin.
  void OnFirstCall(Method method, std::function<void()> hook) {
    hookedMethod = method;
    firstCallHook = std::move(hook);
  }

  // The upstream streaming thread: with its lock held it delivers a sample,
  // and lets go of the lock once Receive has returned.
  void StartStreaming() {
    SyncEvent holding(TRUE);
    ComPtr<FakeSample> sample = Sample(20, 30);
    streaming = std::thread([this, &holding, sample] {
      if (WaitForSingleObject(streamLock, kLockBoundMs) != WAIT_OBJECT_0) return;
      holding.Set();
      received.store(input->Receive(sample.Get()));
      ReleaseMutex(streamLock);
    });
    EXPECT_EQ(WaitForSingleObject(holding.Handle(), kLockBoundMs), WAIT_OBJECT_0);
    WaitForReceivePath(sample.Get());
    streamingStarted.Set();
  }

  // Until the streaming thread is in our receive path: the renderer reads the
  // sample only under its filter lock. Bounded, as a caller holding that lock
  // keeps the thread out (and the lock wait that follows then runs out).
  void WaitForReceivePath(FakeSample* sample) {
    const DWORD start = GetTickCount();
    while (sample->GetPropertiesCalls() + sample->GetPointerCalls() == 0 &&
           received.load() == E_PENDING && GetTickCount() - start < kLockBoundMs) {
      Sleep(1);
    }
  }

  // On another thread, a renderer of this module made and released: both take
  // the module's list of live renderers. Joined by the test.
  void MakeAnotherRendererElsewhere() {
    elsewhere = std::make_unique<TestThread>([] {
      ComPtr<IBaseFilter> another;
      MakeRenderer<CountingRenderer>(&another);
    });
    madeElsewhere.store(elsewhere->Join(kLockBoundMs));
  }

  // Whether the hook set the streaming thread going. The hook may run on the
  // timer's thread, and the refused sample may post EC_COMPLETE before that
  // thread has stored `streaming`: wait for the hook, then read it.
  bool UpstreamWasAsked() {
    return WaitForSingleObject(streamingStarted.Handle(), kLockBoundMs) == WAIT_OBJECT_0 &&
           streaming.joinable();
  }

  // A call that gave up waiting for the lock: it would have deadlocked.
  bool LockWaitRanOut() const { return lockWaitRanOut.load(); }

  void TearDown() override {
    if (streaming.joinable()) streaming.join();
    elsewhere.reset();
    seeking.Reset();
    upstream->SetCallHook("GetStopPosition", nullptr);
    upstream->SetCallHook("ConvertTimeFormat", nullptr);
    RendererTest::TearDown();
  }

  ComPtr<IMediaSeeking> seeking;
  std::thread streaming;
  std::unique_ptr<TestThread> elsewhere;
  std::atomic<bool> madeElsewhere{false};
  std::atomic<HRESULT> received{E_PENDING};
  SyncEvent streamingStarted{TRUE};

 private:
  // The upstream's side of a hooked call: the hook on the chosen method's
  // first call, then the streaming lock, bounded.
  HRESULT TakeLockFor(Method method) {
    if (method == hookedMethod && firstCallHook && !hookRan.exchange(true)) firstCallHook();
    if (WaitForSingleObject(streamLock, kLockBoundMs) != WAIT_OBJECT_0) {
      lockWaitRanOut.store(true);
      return E_FAIL;
    }
    ReleaseMutex(streamLock);
    return S_OK;
  }

  const HANDLE streamLock;
  Method hookedMethod = kGetStopPosition;
  std::function<void()> firstCallHook;
  std::atomic<bool> hookRan{false};
  std::atomic<bool> lockWaitRanOut{false};
};

// Paused after the last sample, end of stream arrives; the run that follows
// delivers it on the graph's thread and asks upstream for the stop position.
// The upstream's streaming thread, its lock held, is in our receive path at
// that moment (with a sample that comes too late and is refused).
TEST_F(UpstreamLockTest, RunDeliveringEndOfStreamAsksForTheStopPositionOutsideOurLocks) {
  ConnectLockingUpstream();
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(input->Receive(Sample(0, 10).Get()), S_OK);
  ASSERT_EQ(filter->Pause(), S_FALSE) << "no sample held: the pause waits for data";
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 0) << "paused: end of stream waits for the run";
  clock->SetTime(1000 * kMs);  // past the last stop time: EC_COMPLETE at once
  OnFirstCall(kGetStopPosition, [this] { StartStreaming(); });

  EXPECT_EQ(filter->Run(0), S_OK);
  EXPECT_FALSE(LockWaitRanOut())
      << "GetStopPosition was called with a lock held that the streaming thread waits for";
  ASSERT_TRUE(UpstreamWasAsked()) << "upstream was not asked";
  streaming.join();
  EXPECT_NE(received.load(), E_PENDING);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);

  LONGLONG current = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, kStopPosition) << "the stop position was noted with EC_COMPLETE";
}

// The same from the completion timer's thread: the last sample ends 300 ms
// ahead, so end of stream arms the timer, which posts EC_COMPLETE.
TEST_F(UpstreamLockTest, CompletionTimerAsksForTheStopPositionOutsideOurLocks) {
  ConnectLockingUpstream();
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(input->Receive(Sample(0, 300).Get()), S_OK);
  OnFirstCall(kGetStopPosition, [this] { StartStreaming(); });
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 0);
  clock->SetTime(300 * kMs);
  ASSERT_TRUE(graph->WaitForEvent(EC_COMPLETE, 3 * kLockBoundMs));
  ASSERT_TRUE(UpstreamWasAsked()) << "upstream was not asked";
  streaming.join();
  EXPECT_FALSE(LockWaitRanOut())
      << "GetStopPosition was called with a lock held that the streaming thread waits for";
  EXPECT_NE(received.load(), E_PENDING);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
}

// The same timer path against the module-wide lock, which every renderer's
// construction and destruction take: an upstream that has another thread make
// and release a renderer (a graph building its next stream) while it answers
// GetStopPosition must not wait for the timer's thread.
TEST_F(UpstreamLockTest, CompletionTimerAsksForTheStopPositionOutsideTheModuleLock) {
  ConnectLockingUpstream();
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(input->Receive(Sample(0, 300).Get()), S_OK);
  OnFirstCall(kGetStopPosition, [this] { MakeAnotherRendererElsewhere(); });
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 0);
  clock->SetTime(300 * kMs);
  ASSERT_TRUE(graph->WaitForEvent(EC_COMPLETE, 3 * kLockBoundMs));
  ASSERT_NE(elsewhere, nullptr) << "upstream was not asked";
  EXPECT_TRUE(madeElsewhere.load())
      << "GetStopPosition was called holding the module's lock, which another renderer waits for";
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
}

// The graph asks for the position just as the streaming thread, its lock
// held, admits a sample: the forwarder has upstream convert the position
// outside its own lock, which admission takes under the renderer's.
TEST_F(UpstreamLockTest, PositionIsConvertedOutsideTheLockAdmissionTakes) {
  ConnectLockingUpstream();
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(input->Receive(Sample(0, 10).Get()), S_OK);
  clock->SetTime(1000 * kMs);  // the streaming thread's sample is due at once
  OnFirstCall(kConvertTimeFormat, [this] { StartStreaming(); });

  LONGLONG current = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_FALSE(LockWaitRanOut())
      << "ConvertTimeFormat was called with a lock held that the streaming thread waits for";
  ASSERT_TRUE(UpstreamWasAsked()) << "upstream was not asked";
  streaming.join();
  EXPECT_EQ(received.load(), S_OK);
  EXPECT_EQ(renderer->consumed.load(), 2);
}

}  // namespace
}  // namespace tacemo::testing
