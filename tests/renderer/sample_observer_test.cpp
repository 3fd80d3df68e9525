// The sample observer: which calls a stream gives and what they carry, the
// observer's references, a clear that waits for a call in flight (but not for
// the caller's own, and pumping in an STA for a call that waits for that
// apartment), and a renderer that behaves the same with an observer
// set, cleared or absent.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "doubles/apartment_object.h"
#include "doubles/quiet_observer.h"
#include "doubles/renderer_fixture.h"
#include "doubles/test_com.h"
#include "media/media_type_record.h"
#include "object/critical_lock.h"
#include "platform/sync_event.h"

namespace tacemo::testing {
namespace {

constexpr REFERENCE_TIME kStreamStart = 1000 * kMs;
constexpr LONG kBytesPerMs = 8;  // of the test samples: 10 ms fill 80 of their 256 bytes

// Records every call as one line; optionally blocks in OnSample until the
// test opens `gate`, or runs `onSample` first.
class RecordingObserver : public QuietObserver {
 public:
  STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO* sample) override {
    Note("sample " + Describe(sample));
    if (blocking.load()) {
      entered.Set();
      WaitForSingleObject(gate.Handle(), 10000);
    }
    if (onSample) onSample();
    return S_OK;
  }
  STDMETHODIMP OnMediaTypeChanged(const AM_MEDIA_TYPE* type) override {
    const bool pcm = type && IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) && type->pbFormat;
    Note(pcm ? "type pcm" : "type other");
    return S_OK;
  }
  STDMETHODIMP OnEndOfStream() override {
    Note("end of stream");
    return S_OK;
  }
  STDMETHODIMP OnFlush() override {
    Note("flush");
    return S_OK;
  }
  STDMETHODIMP OnUnscheduledSample(const TACEMO_SAMPLE_INFO* sample) override {
    Note("unscheduled " + Describe(sample));
    return S_OK;
  }

  std::vector<std::string> Calls() {
    LockHolder holder(&lock);
    return calls;
  }
  size_t CallCount() {
    LockHolder holder(&lock);
    return calls.size();
  }

  std::atomic<bool> blocking{false};
  SyncEvent gate{TRUE};
  SyncEvent entered{TRUE};
  std::function<void()> onSample;  // set before streaming
  IPin* probe = nullptr;           // set before streaming: checks each call for our locks

 private:
  // Times in ms, the byte count and the first byte (the test numbers each
  // sample's bytes), the flags, and the arrival's and release's stream times.
  static std::string Describe(const TACEMO_SAMPLE_INFO* s) {
    std::string text;
    if (s->size != sizeof(*s) || s->reserved != 0) return "bad header";
    text += (s->flags & TACEMO_SAMPLE_TIME_VALID) ? std::to_string(s->start / kMs) : "-";
    text += "..";
    text += (s->flags & TACEMO_SAMPLE_STOP_VALID) ? std::to_string(s->stop / kMs) : "-";
    text += " n=" + std::to_string(s->length);
    if (s->length > 0) {
      bool uniform = true;
      for (LONG i = 1; i < s->length; ++i) uniform = uniform && s->data[i] == s->data[0];
      text += " b=" + std::to_string(s->data[0]) + (uniform ? "" : "!");
    }
    if (s->flags & TACEMO_SAMPLE_DISCONTINUITY) text += " disc";
    if (s->flags & TACEMO_SAMPLE_TYPE_CHANGED) text += " typed";
    if (s->flags & TACEMO_SAMPLE_PREROLL) text += " preroll";
    if (s->flags & TACEMO_SAMPLE_ARRIVAL_VALID)
      text += " from " + std::to_string(s->arrivalTime / kMs);
    if (s->flags & TACEMO_SAMPLE_NO_CLOCK) {
      text += " noclock";
    } else {
      text += " at " + std::to_string(s->releaseTime / kMs);
    }
    return text;
  }
  void Note(std::string call) {
    if (probe && !LockFree()) call += " under lock";
    LockHolder holder(&lock);
    calls.push_back(call);
  }
  // Another thread can take the filter's lock now (the pin's
  // ConnectionMediaType takes it): no renderer lock is held around the call.
  // Left behind while the lock is held, the probe finishes once it is left.
  bool LockFree() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread other([pin = ComPtr<IPin>(probe), done] {
      AM_MEDIA_TYPE type = {};
      if (SUCCEEDED(pin->ConnectionMediaType(&type))) ReleaseMediaTypeContents(&type);
      done->store(true);
    });
    for (int i = 0; i < 5000 && !done->load(); ++i) Sleep(1);
    const bool free = done->load();
    if (free) {
      other.join();
    } else {
      other.detach();
    }
    return free;
  }

  CriticalLock lock;
  std::vector<std::string> calls GUARDED_BY(lock);
};

struct Step {
  enum Kind { kSample, kUntimed, kEndOfStream, kFlush, kStop, kRefusingClock } kind;
  REFERENCE_TIME startMs = 0;
  REFERENCE_TIME stopMs = 0;
  REFERENCE_TIME releaseMs = 0;  // stream time when released; kHold: held until the next step
  DWORD flags = 0;               // TACEMO_SAMPLE_DISCONTINUITY, _TYPE_CHANGED, _PREROLL
  bool arrivesLate = false;      // arrives at releaseMs, after its start, and goes at once
};
constexpr REFERENCE_TIME kHold = -1;

Step On(REFERENCE_TIME start, REFERENCE_TIME stop, DWORD flags = 0) {
  return {Step::kSample, start, stop, start, flags};
}
Step Late(REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME release) {
  return {Step::kSample, start, stop, release, 0};
}
Step ArrivesLate(REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME arrival) {
  return {Step::kSample, start, stop, arrival, 0, true};
}
Step Held(REFERENCE_TIME start, REFERENCE_TIME stop) {
  return {Step::kSample, start, stop, kHold, 0};
}
const Step kUntimed{Step::kUntimed};
const Step kEndOfStream{Step::kEndOfStream};
const Step kFlush{Step::kFlush};
const Step kStop{Step::kStop};
const Step kRefusingClock{Step::kRefusingClock};

struct StreamCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> calls;  // after the connection's "type pcm"
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const StreamCase kStreamCases[] = {
    {"OnTime",
     {On(0, 10), On(10, 20), kEndOfStream},
     {"sample 0..10 n=80 b=1 from 0 at 0", "sample 10..20 n=80 b=2 from 10 at 10",
      "end of stream"}},
    {"ReleasedLate",
     {Late(0, 10, 25), On(30, 40)},
     {"sample 0..10 n=80 b=1 from -1 at 25", "sample 30..40 n=80 b=2 from 30 at 30"}},
    {"ArrivedLate",
     {ArrivesLate(0, 10, 15), On(30, 40)},
     {"sample 0..10 n=80 b=1 from 15 at 15", "sample 30..40 n=80 b=2 from 30 at 30"}},
    {"FlagsAndTypeChange",
     {On(0, 10, TACEMO_SAMPLE_DISCONTINUITY | TACEMO_SAMPLE_PREROLL),
      On(10, 20, TACEMO_SAMPLE_TYPE_CHANGED)},
     {"sample 0..10 n=80 b=1 disc preroll from 0 at 0", "type pcm",
      "sample 10..20 n=80 b=2 typed from 10 at 10"}},
    {"Untimed", {kUntimed}, {"sample -..- n=80 b=1 from 0 at 0"}},
    {"FlushMidStream",
     {On(0, 10), Held(20, 30), kFlush, On(40, 50)},
     {"sample 0..10 n=80 b=1 from 0 at 0", "flush", "sample 40..50 n=80 b=3 from 40 at 40"}},
    {"StopMidStream", {On(0, 10), Held(20, 30), kStop}, {"sample 0..10 n=80 b=1 from 0 at 0"}},
    {"RefusedByTheClock", {kRefusingClock, On(0, 10)}, {"unscheduled 0..10 n=80 b=1 from 0 at 0"}},
};

class ObserverTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_EQ(filter.As(&observe), S_OK);
    observer = MakeDouble<RecordingObserver>();
  }
  void TearDown() override {
    if (observe) {
      EXPECT_EQ(observe->SetObserver(nullptr), S_OK);
    }
    observe.Reset();
    RendererTest::TearDown();
    EXPECT_EQ(observer->RefCount(), 1) << "observer references leaked";
  }

  void StartRunning() {
    ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), format.Get()), S_OK);
    connected = true;
    ASSERT_EQ(filter->Run(kStreamStart), S_OK);
  }
  void SetStreamTime(REFERENCE_TIME ms) { clock->SetTime(kStreamStart + ms * kMs); }

  // Each sample's bytes are its number in the stream, from 1.
  ComPtr<FakeSample> NumberedSample(BYTE number, const Step& step) {
    auto sample = MakeDouble<FakeSample>();
    if (step.kind == Step::kSample) sample->SetTime(step.startMs * kMs, step.stopMs * kMs);
    const LONG length =
        (step.kind == Step::kSample ? step.stopMs - step.startMs : 10) * kBytesPerMs;
    EXPECT_EQ(sample->SetActualDataLength(length), S_OK);
    BYTE* bytes = nullptr;
    EXPECT_EQ(sample->GetPointer(&bytes), S_OK);
    memset(bytes, number, FakeSample::kDefaultBufferSize);
    if (step.flags & TACEMO_SAMPLE_DISCONTINUITY) sample->SetDiscontinuity(TRUE);
    if (step.flags & TACEMO_SAMPLE_PREROLL) sample->SetPreroll(TRUE);
    if (step.flags & TACEMO_SAMPLE_TYPE_CHANGED) sample->SetMediaType(format.Get());
    return sample;
  }

  void Play(const std::vector<Step>& steps) {
    std::unique_ptr<Delivery> held;
    BYTE number = 0;
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::kEndOfStream:
          ASSERT_EQ(pin->EndOfStream(), S_OK);
          continue;
        case Step::kRefusingClock:
          clock->FailAdvise(E_INVALIDARG);
          continue;
        case Step::kFlush:
        case Step::kStop:
          ASSERT_NO_FATAL_FAILURE(EndHeld(&held, step.kind == Step::kFlush));
          continue;
        case Step::kSample:
        case Step::kUntimed:
          break;
      }
      const bool timed = step.kind == Step::kSample;
      const bool late = timed && step.releaseMs > step.startMs && !step.arrivesLate;
      // Arrives on time, or just before it to be held until the release.
      SetStreamTime(!timed || step.releaseMs == kHold ? 0
                    : step.arrivesLate                ? step.releaseMs
                                                      : step.startMs - (late ? 1 : 0));
      auto delivery = std::make_unique<Delivery>(input.Get(), NumberedSample(++number, step).Get());
      if (step.releaseMs == kHold) {
        ASSERT_TRUE(WaitHeld(*delivery));
        held = std::move(delivery);
        continue;
      }
      if (late) {
        ASSERT_TRUE(WaitHeld(*delivery)) << "released before its time";
        SetStreamTime(step.releaseMs);
      }
      ASSERT_TRUE(delivery->WaitDone());
      EXPECT_EQ(delivery->Result(), S_OK);
    }
  }

  ComPtr<ITacemoRendererObserve> observe;
  ComPtr<RecordingObserver> observer;
  // kBytesPerMs, as the samples are filled: their stamps are contiguous audio.
  PcmType format{kBytesPerMs * 500, 1, 16};
};

class ObservedStreamTest : public ObserverTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ObservedStreamTest, GivesExactlyTheseCalls) {
  const StreamCase& c = GetParam();
  observer->probe = pin.Get();
  ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  StartRunning();
  Play(c.steps);
  std::vector<std::string> expected = {"type pcm"};  // the connection's
  expected.insert(expected.end(), c.calls.begin(), c.calls.end());
  EXPECT_EQ(observer->Calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, ObservedStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

// Set once the graph is built, the natural order, an observer still gets the
// connection's type first, on the calling thread before SetObserver returns;
// an unconnected renderer has none to give.
TEST_F(ObserverTest, SetAfterTheConnectionGetsItsTypeFirst) {
  ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  EXPECT_TRUE(observer->Calls().empty()) << "a type before any connection";
  ASSERT_EQ(observe->SetObserver(nullptr), S_OK);
  StartRunning();
  observer->probe = pin.Get();
  ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  EXPECT_EQ(observer->Calls(), std::vector<std::string>{"type pcm"});
  Play({On(0, 10)});
  EXPECT_EQ(observer->Calls(),
            (std::vector<std::string>{"type pcm", "sample 0..10 n=80 b=1 from 0 at 0"}));
}

// A sample that arrives while paused is held before the stream time starts:
// its arrival has no stream time, its release has.
TEST_F(ObserverTest, AnArrivalWhilePausedHasNoTime) {
  ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  Connect();
  ASSERT_EQ(filter->Pause(), S_FALSE) << "a pause completes with its first sample";
  Delivery delivery(input.Get(), NumberedSample(1, On(0, 10)).Get());
  ASSERT_TRUE(WaitHeld(delivery));
  SetStreamTime(0);
  ASSERT_EQ(filter->Run(kStreamStart), S_OK);
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(observer->Calls(),
            (std::vector<std::string>{"type pcm", "sample 0..10 n=80 b=1 at 0"}));
}

TEST_F(ObserverTest, WithoutAClockTheReleaseHasNoTime) {
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  StartRunning();
  auto sample = NumberedSample(7, On(0, 10));
  ASSERT_EQ(input->Receive(sample.Get()), S_OK);
  EXPECT_EQ(observer->Calls(),
            (std::vector<std::string>{"type pcm", "sample 0..10 n=80 b=7 noclock"}));
}

// Released unread: the renderer asks for no sample's bytes unless an
// observer wants them.
TEST_F(ObserverTest, BytesAreAskedForOnlyWhileObserved) {
  StartRunning();
  SetStreamTime(100);
  struct Case {
    const char* name;
    bool observed;
    int pointerCalls;
  };
  for (const Case& c :
       {Case{"never set", false, 0}, Case{"set", true, 1}, Case{"cleared", false, 0}}) {
    SCOPED_TRACE(c.name);
    if (c.observed) {
      ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
    }
    if (!c.observed) {
      ASSERT_EQ(observe->SetObserver(nullptr), S_OK);
    }
    auto sample = MakeDouble<FakeSample>();
    sample->SetTime(0LL, 10 * kMs);
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
    EXPECT_EQ(sample->GetPointerCalls(), c.pointerCalls);
  }
}

TEST(ObserverReferenceTest, HeldWhileSetAndReleasedOnClearReplaceAndTheFiltersRelease) {
  const LONG liveBefore = LiveObjectCount;
  auto first = MakeDouble<RecordingObserver>();
  auto second = MakeDouble<RecordingObserver>();
  {
    ComPtr<IBaseFilter> filter;
    ASSERT_NE(MakeRenderer<CountingRenderer>(&filter), nullptr);
    ComPtr<ITacemoRendererObserve> observe;
    ASSERT_EQ(filter.As(&observe), S_OK);
    ASSERT_EQ(observe->SetObserver(first.Get()), S_OK);
    EXPECT_EQ(first->RefCount(), 2);
    ASSERT_EQ(observe->SetObserver(second.Get()), S_OK);
    EXPECT_EQ(first->RefCount(), 1) << "replaced";
    EXPECT_EQ(second->RefCount(), 2);
    ASSERT_EQ(observe->SetObserver(nullptr), S_OK);
    EXPECT_EQ(second->RefCount(), 1) << "cleared";
    ASSERT_EQ(observe->SetObserver(first.Get()), S_OK);
    EXPECT_EQ(first->RefCount(), 2);
  }
  EXPECT_EQ(first->RefCount(), 1) << "the filter's release";
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

// The streaming thread is held inside OnSample; a clear on another thread
// returns only once that call has.
TEST_F(ObserverTest, ClearWaitsForTheCallInFlight) {
  ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  StartRunning();
  SetStreamTime(0);
  observer->blocking.store(true);
  Delivery delivery(input.Get(), NumberedSample(1, On(0, 10)).Get());
  ASSERT_EQ(WaitForSingleObject(observer->entered.Handle(), 10000), WAIT_OBJECT_0);
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    observe->SetObserver(nullptr);
    cleared.store(true);
  });
  Sleep(200);
  EXPECT_FALSE(cleared.load()) << "returned while a call was in flight";
  EXPECT_EQ(observer->RefCount(), 2) << "released while a call was in flight";
  observer->gate.Set();
  clearer.join();
  ASSERT_TRUE(delivery.WaitDone());
  EXPECT_EQ(observer->RefCount(), 1);
}

// A callback that clears its own observer must not wait for itself; it keeps
// a reference until its call ends, and the next sample sees no observer.
TEST_F(ObserverTest, ClearFromWithinACallReturnsAndKeepsTheObserverForTheCall) {
  ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  StartRunning();
  SetStreamTime(100);
  LONG referencesAfterClear = 0;
  observer->onSample = [&] {
    observe->SetObserver(nullptr);
    referencesAfterClear = observer->RefCount();
  };
  {
    Delivery delivery(input.Get(), NumberedSample(1, On(0, 10)).Get());
    ASSERT_TRUE(delivery.WaitDone()) << "deadlocked in its own clear";
  }
  EXPECT_EQ(referencesAfterClear, 2) << "the call's own reference";
  EXPECT_EQ(observer->RefCount(), 1);
  auto next = NumberedSample(2, On(10, 20));
  ASSERT_EQ(input->Receive(next.Get()), S_OK);
  EXPECT_EQ(observer->CallCount(), 2u) << "the connection's type and the first sample";
}

// Far beyond what a clear that can pump needs; reaching it is a failure.
constexpr DWORD kApartmentBoundMs = 20000;

// Everything the STA's thread uses. Outlives the test when that thread
// never returns (it cannot be stopped): the test then fails and leaves it.
struct StaClearRun {
  DWORD staThread = 0;
  std::atomic<bool> cleared{false};
  std::atomic<DWORD> calledOn{0};
  std::atomic<HRESULT> proxyResult{E_PENDING};
  SyncEvent inCall{TRUE};  // the observer's call is about to call the STA

  // The STA's thread: owns the graph, and clears the observer while the
  // observer's call, on the streaming thread, waits for this apartment.
  static DWORD WINAPI Run(void* context) {
    static_cast<StaClearRun*>(context)->OwnTheGraph();
    return 0;
  }

  // A streaming thread with a proxy of the STA's object: the observer calls
  // it from within OnSample, and the call waits until the STA pumps.
  void Stream(IMemInputPin* input, IStream* marshaled, RecordingObserver* observer) {
    ScopedCoInit com(COINIT_MULTITHREADED);
    ComPtr<IDispatch> proxy;
    if (FAILED(CoGetInterfaceAndReleaseStream(marshaled, IID_PPV_ARGS(&proxy)))) return;
    observer->onSample = [this, &proxy] {
      inCall.Set();
      UINT count = 0;
      proxyResult.store(proxy->GetTypeInfoCount(&count));
    };
    auto sample = MakeDouble<FakeSample>();
    sample->SetTime(0, 10 * kMs);
    EXPECT_EQ(input->Receive(sample.Get()), S_OK);
  }

  void OwnTheGraph() {
    ScopedCoInit com(COINIT_APARTMENTTHREADED);
    ASSERT_EQ(com.Result(), S_OK);
    staThread = GetCurrentThreadId();
    ComPtr<IBaseFilter> filter;
    ASSERT_NE(MakeRenderer<CountingRenderer>(&filter), nullptr);
    auto graph = MakeDouble<RecordingGraph>();
    auto clock = MakeDouble<FakeClock>();
    auto upstream = MakeDouble<FakeOutputPin>();
    PcmType pcm;
    ComPtr<IPin> pin;
    ComPtr<IMemInputPin> input;
    ComPtr<ITacemoRendererObserve> observe;
    ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
    ASSERT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin.As(&input), S_OK);
    ASSERT_EQ(filter.As(&observe), S_OK);
    ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), pcm.Get()), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    clock->SetTime(100 * kMs);  // the sample is due at once

    auto object = MakeDouble<ApartmentObject>();
    IStream* marshaled = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object.Get(), &marshaled), S_OK);
    auto observer = MakeDouble<RecordingObserver>();
    ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
    TestThread streaming([&] { Stream(input.Get(), marshaled, observer.Get()); });
    ASSERT_TRUE(streaming.Started());

    // Busy, not pumping: the observer's call into this apartment stays in
    // flight until the clear pumps.
    ASSERT_EQ(WaitForSingleObject(inCall.Handle(), kApartmentBoundMs), WAIT_OBJECT_0);
    Sleep(50);
    EXPECT_EQ(observe->SetObserver(nullptr), S_OK);
    cleared.store(true);
    calledOn.store(object->calledOn.load());
    EXPECT_EQ(proxyResult.load(), S_OK) << "the call into the STA ended once the clear returned";

    // The proxy's release calls this apartment too: pump while it ends.
    HANDLE streamingThread = streaming.Handle();
    DWORD index = 0;
    EXPECT_EQ(CoWaitForMultipleHandles(0, kApartmentBoundMs, 1, &streamingThread, &index), S_OK);
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(pin->Disconnect(), S_OK);
    EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    observe.Reset();
    input.Reset();
    pin.Reset();
    filter.Reset();
    EXPECT_EQ(observer->RefCount(), 1) << "observer references leaked";
    EXPECT_EQ(clock->RefCount(), 1) << "clock references leaked";
  }
};

// An application's GUI thread (an STA) owns the graph; an agile observer,
// from OnSample on the streaming thread, calls an object of that STA through
// a proxy, which needs the STA to pump. The STA, busy for a moment, then
// clears the observer: the clear waits for that call, and must pump so that
// it can end.
TEST(ObserverApartmentTest, ClearInAnStaPumpsTheCallInFlightIntoIt) {
  auto* run = new StaClearRun;
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, &StaClearRun::Run, run, 0, &id);
  ASSERT_NE(thread, nullptr);
  if (WaitForSingleObject(thread, 3 * kApartmentBoundMs) != WAIT_OBJECT_0) {
    // The STA's thread is stuck for good: it keeps run, and the process ends
    // with it still waiting.
    ADD_FAILURE() << (run->cleared.load() ? "the STA's thread did not finish"
                                          : "SetObserver(NULL) in the STA never returned while "
                                            "the observer's call waited for that STA");
    CloseHandle(thread);
    return;
  }
  CloseHandle(thread);
  EXPECT_TRUE(run->cleared.load());
  EXPECT_EQ(run->calledOn.load(), run->staThread) << "the call ran in the STA, during the clear";
  delete run;
}

// The same stream gives the same figures with no observer, one set
// throughout, and one set and cleared over and over by another thread while
// it streams; what the observer saw is in order and ends with the last clear.
struct ToggleCase {
  const char* name;
  enum { kNone, kThroughout, kToggled } observer;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class ObserverToggleTest : public ObserverTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ObserverToggleTest, FiguresAreTheSame) {
  const ToggleCase& c = GetParam();
  constexpr int kSamples = 300;
  StartRunning();
  SetStreamTime(5000);  // every sample long due: the streaming thread never waits
  if (c.observer == ToggleCase::kThroughout) {
    ASSERT_EQ(observe->SetObserver(observer.Get()), S_OK);
  }
  std::atomic<bool> streamed{false};
  std::thread streaming([&] {
    for (int i = 0; i < kSamples; ++i) {
      auto sample = NumberedSample(static_cast<BYTE>(i % 250 + 1), On(i * 10, i * 10 + 10));
      EXPECT_EQ(input->Receive(sample.Get()), S_OK);
      if (i % 16 == 0) Sleep(1);  // lets the toggling thread in
    }
    streamed.store(true);
  });
  int toggles = 0;
  while (c.observer == ToggleCase::kToggled && !streamed.load()) {
    ASSERT_EQ(observe->SetObserver((++toggles % 2) ? observer.Get() : nullptr), S_OK);
    Sleep(1);
  }
  if (c.observer == ToggleCase::kToggled) {
    ASSERT_EQ(observe->SetObserver(nullptr), S_OK);
  }
  const size_t afterClear = observer->CallCount();
  streaming.join();
  if (c.observer == ToggleCase::kToggled) {
    EXPECT_GT(toggles, 1);
    EXPECT_EQ(observer->CallCount(), afterClear) << "called after its clear returned";
  }

  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(filter.As(&stats), S_OK);
  TACEMO_RENDERER_STATS s = {};
  s.size = sizeof(s);
  ASSERT_EQ(stats->GetStats(&s), S_OK);
  EXPECT_EQ(s.samplesReceived, static_cast<ULONGLONG>(kSamples));
  EXPECT_EQ(s.samplesRendered, static_cast<ULONGLONG>(kSamples));
  EXPECT_EQ(s.samplesDropped, 0u);
  EXPECT_EQ(s.bytesConsumed, static_cast<ULONGLONG>(kSamples) * 10 * kBytesPerMs);
  EXPECT_EQ(s.mediaTimeCovered, kSamples * 10 * kMs);
  EXPECT_EQ(s.lastStopTime, kSamples * 10 * kMs);
  EXPECT_EQ(s.lateSamples, static_cast<ULONGLONG>(kSamples)) << "all released at 5 s";
  EXPECT_EQ(s.latenessMax, 5000 * kMs);
  EXPECT_EQ(s.lateArrivals, static_cast<ULONGLONG>(kSamples));
  EXPECT_EQ(s.gaps + s.overlaps + s.discontinuities + s.samplesUnscheduled, 0u);

  // Each set gives the connection's type first; every other call a whole
  // sample, in stream order, arrived and released at 5 s.
  std::vector<std::string> calls = observer->Calls();
  if (c.observer == ToggleCase::kThroughout) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "type pcm");
    EXPECT_EQ(calls.size(), static_cast<size_t>(kSamples) + 1);
  }
  calls.erase(std::remove(calls.begin(), calls.end(), "type pcm"), calls.end());
  if (c.observer == ToggleCase::kNone) {
    EXPECT_TRUE(calls.empty());
  }
  int previous = -1;
  for (const std::string& call : calls) {
    int start = -1, stop = -1, bytes = -1;
    ASSERT_EQ(sscanf(call.c_str(), "sample %d..%d n=%d", &start, &stop, &bytes), 3) << call;
    EXPECT_GT(start / 10, previous) << call;
    previous = start / 10;
    EXPECT_EQ(call, "sample " + std::to_string(start) + ".." + std::to_string(start + 10) +
                        " n=80 b=" + std::to_string(previous % 250 + 1) + " from 5000 at 5000");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Observers, ObserverToggleTest,
    ::testing::Values(ToggleCase{"NoObserver", ToggleCase::kNone},
                      ToggleCase{"SetThroughout", ToggleCase::kThroughout},
                      ToggleCase{"ToggledWhileStreaming", ToggleCase::kToggled}),
    [](const ::testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tacemo::testing
