// Letting go of a peer's object: the renderer releases a replaced or dropped
// clock, peer pin, allocator or observer only after leaving its locks, so a
// peer that hangs in its last Release (as Wine's system clock may) holds up
// only the thread that let it go, never a Stop, a Pause or a state query.
#include <windows.h>

#include <strmif.h>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <wrl/client.h>

#include "doubles/fake_allocator.h"
#include "doubles/fake_clock.h"
#include "doubles/fake_output_pin.h"
#include "doubles/quiet_observer.h"
#include "doubles/recording_graph.h"
#include "doubles/renderer_fixture.h"
#include "doubles/stalling_release.h"
#include "doubles/test_com.h"
#include "platform/sync_event.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

// Far beyond what a call that takes no waiting lock needs; reaching it is a
// failure, and the test then lets the peer go so that it ends.
constexpr DWORD kBoundMs = 10000;

// What the renderer is made to let go of, and how.
enum class Peer {
  kReplacedClock,          // SetSyncSource(another) while running
  kDisconnectedPeer,       // Disconnect while stopped: the upstream pin
  kReplacedAllocator,      // NotifyAllocator(another) while running
  kDisconnectedAllocator,  // Disconnect while stopped: the pin's allocator
  kClearedObserver,        // SetObserver(NULL) while running
};

struct LetGoCase {
  const char* name;
  Peer peer;
};

void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

const LetGoCase kLetGoCases[] = {
    {"ReplacedClock", Peer::kReplacedClock},
    {"DisconnectedPeer", Peer::kDisconnectedPeer},
    {"ReplacedAllocator", Peer::kReplacedAllocator},
    {"DisconnectedAllocator", Peer::kDisconnectedAllocator},
    {"ClearedObserver", Peer::kClearedObserver},
};

// A renderer in a recording graph on a hand-driven clock, connected, with
// the case's stalling object as its only holder's. The teardown checks that
// every other reference came back.
class ForeignReleaseTest : public ::testing::TestWithParam<LetGoCase> {
 protected:
  void SetUp() override {
    liveBefore = LiveObjectCount;
    ASSERT_NE(MakeRenderer<CountingRenderer>(&filter), nullptr);
    ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin.As(&input), S_OK);
    ASSERT_EQ(filter->SetSyncSource(steadyClock.Get()), S_OK);
  }

  void TearDown() override {
    filter->Stop();
    pin->Disconnect();
    filter->JoinFilterGraph(nullptr, nullptr);
    input.Reset();
    pin.Reset();
    filter.Reset();
    EXPECT_EQ(LiveObjectCount, liveBefore) << "renderer objects leaked";
    EXPECT_EQ(steadyClock->RefCount(), 1) << "clock references leaked";
    EXPECT_EQ(steadyClock->PendingAdvises(), 0);
    EXPECT_EQ(graph->RefCount(), 1);
    EXPECT_EQ(upstream->RefCount(), 1) << "upstream pin references leaked";
    EXPECT_EQ(spareAllocator->RefCount(), 1) << "allocator references leaked";
  }

  // Hands the renderer a stalling object of type T through give, arms it and
  // drops the test's reference, so that the renderer's is the last.
  template <class T>
  void GiveStalling(const std::function<HRESULT(T*)>& give) {
    auto object = MakeDouble<StallingRelease<T>>();
    ASSERT_EQ(give(object.Get()), S_OK);
    object->Arm();
    stalled = object->Stalled();
    StallingRelease<T>* const raw = object.Get();
    letGo = [raw] { raw->LetGo(); };
    object.Reset();  // not the last: the renderer holds one
  }

  void Connect(IPin* peer) { ASSERT_EQ(pin->ReceiveConnection(peer, pcm.Get()), S_OK); }

  // Sets the case up, stalling object included, and returns the call that
  // lets go of it.
  std::function<HRESULT()> Prepare(Peer peer) {
    switch (peer) {
      case Peer::kReplacedClock:
        GiveStalling<FakeClock>([&](FakeClock* clock) { return filter->SetSyncSource(clock); });
        Connect(upstream.Get());
        EXPECT_EQ(filter->Run(0), S_OK);
        return [this] { return filter->SetSyncSource(steadyClock.Get()); };
      case Peer::kDisconnectedPeer:
        GiveStalling<FakeOutputPin>(
            [&](FakeOutputPin* out) { return pin->ReceiveConnection(out, pcm.Get()); });
        return [this] { return pin->Disconnect(); };
      case Peer::kReplacedAllocator:
        Connect(upstream.Get());
        GiveStalling<FakeAllocator>(
            [&](FakeAllocator* allocator) { return input->NotifyAllocator(allocator, FALSE); });
        EXPECT_EQ(filter->Run(0), S_OK);
        return [this] { return input->NotifyAllocator(spareAllocator.Get(), FALSE); };
      case Peer::kDisconnectedAllocator:
        Connect(upstream.Get());
        GiveStalling<FakeAllocator>(
            [&](FakeAllocator* allocator) { return input->NotifyAllocator(allocator, FALSE); });
        return [this] { return pin->Disconnect(); };
      case Peer::kClearedObserver: {
        Connect(upstream.Get());
        ComPtr<ITacemoRendererObserve> observe;
        EXPECT_EQ(filter.As(&observe), S_OK);
        GiveStalling<QuietObserver>(
            [&](QuietObserver* observer) { return observe->SetObserver(observer); });
        EXPECT_EQ(filter->Run(0), S_OK);
        return [observe] { return observe->SetObserver(nullptr); };
      }
    }
    return nullptr;
  }

  LONG liveBefore = 0;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  ComPtr<IMemInputPin> input;
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  ComPtr<FakeClock> steadyClock = MakeDouble<FakeClock>();
  ComPtr<FakeOutputPin> upstream = MakeDouble<FakeOutputPin>();
  ComPtr<FakeAllocator> spareAllocator = MakeDouble<FakeAllocator>();
  PcmType pcm;
  HANDLE stalled = nullptr;  // the stalling object's, valid until letGo
  std::function<void()> letGo;
};

// One thread lets go of the object and hangs in its last Release; another
// asks the state, pauses and stops, each of which must return meanwhile.
TEST_P(ForeignReleaseTest, AHangingLastReleaseHoldsUpOnlyTheThreadThatLetGo) {
  const LetGoCase& c = GetParam();
  const std::function<HRESULT()> letGoCall = Prepare(c.peer);
  if (HasFailure() || !letGo) {
    if (letGo) letGo();  // disarmed: the teardown's release goes through
    FAIL() << "the case could not be set up";
  }

  std::atomic<HRESULT> letGoResult{E_PENDING};
  TestThread releaser([&] { letGoResult.store(letGoCall()); });
  ASSERT_TRUE(releaser.Started());
  const bool stalledThere = WaitForSingleObject(stalled, kBoundMs) == WAIT_OBJECT_0;
  EXPECT_TRUE(stalledThere) << "the renderer's reference was not the last one let go";

  // Each step is a call a graph makes while another of its threads is busy.
  static const char* const kSteps[] = {"GetState", "Pause", "Stop"};
  std::atomic<int> step{0};
  TestThread graphThread([&] {
    FILTER_STATE state = State_Stopped;
    filter->GetState(0, &state);
    step.store(1);
    filter->Pause();
    step.store(2);
    filter->Stop();
    step.store(3);
  });
  ASSERT_TRUE(graphThread.Started());
  const bool returned = graphThread.Join(kBoundMs);
  EXPECT_TRUE(returned) << kSteps[step.load() < 3 ? step.load() : 2]
                        << " did not return while the thread that let go of the " << c.name
                        << " hung in its last Release";
  if (stalledThere) {
    EXPECT_EQ(letGoResult.load(), E_PENDING) << "returned from a Release that still hangs";
  }

  letGo();  // the object is gone once the release returns
  ASSERT_TRUE(releaser.Join(kBoundMs * 3));
  EXPECT_EQ(letGoResult.load(), S_OK);
  ASSERT_TRUE(graphThread.Join(kBoundMs * 3));
}

INSTANTIATE_TEST_SUITE_P(Peers, ForeignReleaseTest, ::testing::ValuesIn(kLetGoCases),
                         [](const ::testing::TestParamInfo<LetGoCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tacemo::testing
