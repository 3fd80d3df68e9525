// The renderer calls upstream with none of its own locks held: an upstream
// filter that takes its own lock in those calls, while its streaming thread
// holds that lock inside our receive path, must not deadlock with it.

#include <windows.h>

#include <evcode.h>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "renderer_fixture.h"

namespace tacemo::testing {
namespace {

// Generous, and a bound rather than a hang: a wait for the streaming thread's
// lock that runs out means the caller held a lock the streaming thread needed.
constexpr DWORD kLockBoundMs = 5000;
constexpr LONGLONG kStopPosition = 123456789;

// An upstream output pin with a streaming lock, as a simple source filter has:
// its streaming thread holds it while it delivers, and GetStopPosition and
// ConvertTimeFormat take it (a Win32 mutex, so the thread that holds it may
// take it again). The first call of the chosen one runs the test's hook
// before it takes the lock, so the streaming thread can be set going at
// exactly that moment. Everything else a connected peer is asked gives
// E_NOTIMPL.
class LockingUpstreamPin final : public IPin, public IMediaSeeking {
 public:
  LockingUpstreamPin() : streamLock(CreateMutexW(nullptr, FALSE, nullptr)) {}

  enum Method { kGetStopPosition, kConvertTimeFormat };
  // Set before the calls begin.
  void OnFirstCall(Method method, std::function<void()> hook) {
    hookedMethod = method;
    firstCallHook = std::move(hook);
  }
  // The streaming thread's side: hold the lock around a delivery.
  bool TakeStreamLock() { return WaitForSingleObject(streamLock, kLockBoundMs) == WAIT_OBJECT_0; }
  void ReleaseStreamLock() { ReleaseMutex(streamLock); }
  // A call that gave up waiting for the lock: it would have deadlocked.
  bool LockWaitRanOut() const { return lockWaitRanOut.load(); }
  LONG RefCount() const { return refCount.Value(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
      *out = static_cast<IPin*>(this);
    } else if (IsEqualIID(iid, IID_IMediaSeeking)) {
      *out = static_cast<IMediaSeeking*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refCount.Increment(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG count = refCount.Decrement();
    if (count == 0) delete this;
    return count;
  }

  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
    if (!direction) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override {
    if (!stop) return E_POINTER;
    RunHookOnce(kGetStopPosition);
    if (!TakeLockBounded()) return E_FAIL;
    *stop = kStopPosition;
    ReleaseMutex(streamLock);
    return S_OK;
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* /*targetFormat*/, LONGLONG source,
                                 const GUID* /*sourceFormat*/) override {
    if (!target) return E_POINTER;
    RunHookOnce(kConvertTimeFormat);
    if (!TakeLockBounded()) return E_FAIL;
    *target = source;
    ReleaseMutex(streamLock);
    return S_OK;
  }

  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
  STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
  STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
  STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
  STDMETHODIMP GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

 private:
  ~LockingUpstreamPin() { CloseHandle(streamLock); }

  void RunHookOnce(Method method) {
    if (method == hookedMethod && firstCallHook && !hookRan.exchange(true)) firstCallHook();
  }

  bool TakeLockBounded() {
    if (WaitForSingleObject(streamLock, kLockBoundMs) == WAIT_OBJECT_0) return true;
    lockWaitRanOut.store(true);
    return false;
  }

  DoubleRefCount refCount;
  const HANDLE streamLock;
  Method hookedMethod = kGetStopPosition;
  std::function<void()> firstCallHook;
  std::atomic<bool> hookRan{false};
  std::atomic<bool> lockWaitRanOut{false};
};

class UpstreamLockTest : public RendererTest {
 protected:
  void ConnectLockingUpstream() {
    locking = MakeDouble<LockingUpstreamPin>();
    ASSERT_EQ(pin->ReceiveConnection(locking.Get(), pcm.Get()), S_OK);
    connected = true;
    // Made on first demand: from now on it notes every sample's times.
    ASSERT_EQ(filter.As(&seeking), S_OK);
  }

  // The upstream streaming thread: with its lock held it delivers a sample,
  // and lets go of the lock once Receive has returned.
  void StartStreaming() {
    SyncEvent holding(TRUE);
    streaming = std::thread([this, &holding] {
      if (!locking->TakeStreamLock()) return;
      holding.Set();
      received.store(input->Receive(Sample(20, 30).Get()));
      locking->ReleaseStreamLock();
    });
    EXPECT_EQ(WaitForSingleObject(holding.Handle(), kLockBoundMs), WAIT_OBJECT_0);
    Sleep(100);  // into the receive path, where it waits for our locks if they are held
  }

  void TearDown() override {
    if (streaming.joinable()) streaming.join();
    seeking.Reset();
    RendererTest::TearDown();
    if (locking) {
      EXPECT_EQ(locking->RefCount(), 1) << "upstream references leaked";
    }
  }

  ComPtr<LockingUpstreamPin> locking;
  ComPtr<IMediaSeeking> seeking;
  std::thread streaming;
  std::atomic<HRESULT> received{E_PENDING};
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
  locking->OnFirstCall(LockingUpstreamPin::kGetStopPosition, [this] { StartStreaming(); });

  EXPECT_EQ(filter->Run(0), S_OK);
  EXPECT_FALSE(locking->LockWaitRanOut())
      << "GetStopPosition was called with a lock held that the streaming thread waits for";
  ASSERT_TRUE(streaming.joinable()) << "upstream was not asked";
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
  locking->OnFirstCall(LockingUpstreamPin::kGetStopPosition, [this] { StartStreaming(); });
  ASSERT_EQ(pin->EndOfStream(), S_OK);
  ASSERT_EQ(graph->EventCount(EC_COMPLETE), 0);
  clock->SetTime(300 * kMs);
  ASSERT_TRUE(graph->WaitForEvent(EC_COMPLETE, 3 * kLockBoundMs));
  ASSERT_TRUE(streaming.joinable()) << "upstream was not asked";
  streaming.join();
  EXPECT_FALSE(locking->LockWaitRanOut())
      << "GetStopPosition was called with a lock held that the streaming thread waits for";
  EXPECT_NE(received.load(), E_PENDING);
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
  locking->OnFirstCall(LockingUpstreamPin::kConvertTimeFormat, [this] { StartStreaming(); });

  LONGLONG current = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_FALSE(locking->LockWaitRanOut())
      << "ConvertTimeFormat was called with a lock held that the streaming thread waits for";
  ASSERT_TRUE(streaming.joinable()) << "upstream was not asked";
  streaming.join();
  EXPECT_EQ(received.load(), S_OK);
  EXPECT_EQ(renderer->consumed.load(), 2);
}

}  // namespace
}  // namespace tacemo::testing
