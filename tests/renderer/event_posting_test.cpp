// Graph events are posted with none of the renderer's locks held: a graph's
// Notify may take its own lock while another of its threads waits for ours.
// The graph here checks, inside every Notify, that another thread can take
// the renderer's filter lock and renderer lock.

#include <windows.h>

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

#include "doubles/renderer_fixture.h"
#include "object/critical_lock.h"

namespace tacemo::testing {
namespace {

// Generous, and a bound rather than a hang: a check that runs out means
// Notify was called with a lock held that the checking thread needs.
constexpr DWORD kLockBoundMs = 5000;

// A recording graph whose Notify, before it records, has another thread take
// the renderer's locks (GetSyncSource takes the filter lock, HasPendingSample
// the renderer lock) and waits for it, bounded. A thread left blocked is
// joined by the test once the events are in.
class LockCheckingGraph : public RecordingGraph {
 public:
  void Watch(IBaseFilter* filter, CountingRenderer* renderer) {
    watchedFilter = filter;
    watchedRenderer = renderer;
  }

  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    auto checker = std::make_unique<TestThread>([this] {
      ComPtr<IReferenceClock> current;
      watchedFilter->GetSyncSource(&current);
      watchedRenderer->HasPendingSample();
    });
    if (!checker->Join(kLockBoundMs)) {
      LockHolder holder(&checkLock);
      lockedCodes.push_back(code);
    }
    {
      LockHolder holder(&checkLock);
      checkers.push_back(std::move(checker));
    }
    return RecordingGraph::Notify(code, param1, param2);
  }

  // The codes of the events posted with a lock of the renderer's held.
  std::vector<LONG> LockedCodes() {
    LockHolder holder(&checkLock);
    return lockedCodes;
  }

  // Every checking thread, once no lock of the renderer's can be held.
  void JoinCheckers() {
    std::vector<std::unique_ptr<TestThread>> ended;
    {
      LockHolder holder(&checkLock);
      ended.swap(checkers);
    }
    ended.clear();
  }

 protected:
  ~LockCheckingGraph() override = default;

 private:
  IBaseFilter* watchedFilter = nullptr;         // not owned
  CountingRenderer* watchedRenderer = nullptr;  // not owned
  CriticalLock checkLock;
  std::vector<LONG> lockedCodes GUARDED_BY(checkLock);
  std::vector<std::unique_ptr<TestThread>> checkers GUARDED_BY(checkLock);
};

struct PostingCase {
  const char* name;
  long code;  // the event the path posts
  enum Path {
    kUnconnectedRun,   // Run with the pin unconnected: EC_COMPLETE at once
    kEndOfStream,      // end of stream with the last stop passed, on the streaming thread
    kCompletionTimer,  // end of stream ahead of the last stop: from the timer's thread
    kFailedReceive,    // a sample after end of stream: refused, EC_ERRORABORT
    kRefusedType,      // a sample carrying a type the pin refuses
  } path;
};

void PrintTo(const PostingCase& c, std::ostream* out) { *out << c.name; }

class EventPostingTest : public RendererTest, public ::testing::WithParamInterface<PostingCase> {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    checking = MakeDouble<LockCheckingGraph>();
    checking->Watch(filter.Get(), renderer);
    graph = checking;
    ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
  }

  void TearDown() override {
    filter->Stop();
    if (checking) checking->JoinCheckers();
    checking.Reset();
    RendererTest::TearDown();
  }

  ComPtr<LockCheckingGraph> checking;
};

TEST_P(EventPostingTest, NotifyIsCalledWithNoLockOfTheRendererHeld) {
  const PostingCase& c = GetParam();
  if (c.path != PostingCase::kUnconnectedRun) {
    Connect();
    ASSERT_EQ(filter->Run(0), S_OK);
  }
  switch (c.path) {
    case PostingCase::kUnconnectedRun:
      ASSERT_EQ(filter->Run(0), S_OK);
      break;
    case PostingCase::kEndOfStream:
      ASSERT_EQ(input->Receive(Sample(0, 10).Get()), S_OK);
      clock->SetTime(1000 * kMs);
      ASSERT_EQ(pin->EndOfStream(), S_OK);
      break;
    case PostingCase::kCompletionTimer:
      ASSERT_EQ(input->Receive(Sample(0, 300).Get()), S_OK);
      ASSERT_EQ(pin->EndOfStream(), S_OK);
      ASSERT_EQ(graph->EventCount(EC_COMPLETE), 0);
      clock->SetTime(300 * kMs);
      break;
    case PostingCase::kFailedReceive:
      ASSERT_EQ(pin->EndOfStream(), S_OK);  // completes at once: nothing was held
      graph->ClearEvents();
      EXPECT_EQ(input->Receive(Sample(0, 10).Get()), E_UNEXPECTED);
      break;
    case PostingCase::kRefusedType:
      EXPECT_EQ(input->Receive(VideoSample(0, 0).Get()), E_FAIL);
      break;
  }
  ASSERT_TRUE(graph->WaitForEvent(c.code, 3 * kLockBoundMs)) << "the event never came";
  EXPECT_EQ(checking->LockedCodes(), std::vector<LONG>())
      << "Notify was called with the renderer's filter lock or renderer lock held";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EventPostingTest,
    ::testing::Values(PostingCase{"UnconnectedRun", EC_COMPLETE, PostingCase::kUnconnectedRun},
                      PostingCase{"EndOfStream", EC_COMPLETE, PostingCase::kEndOfStream},
                      PostingCase{"CompletionTimer", EC_COMPLETE, PostingCase::kCompletionTimer},
                      PostingCase{"FailedReceive", EC_ERRORABORT, PostingCase::kFailedReceive},
                      PostingCase{"RefusedType", EC_ERRORABORT, PostingCase::kRefusedType}),
    [](const ::testing::TestParamInfo<PostingCase>& info) { return info.param.name; });

// A sink that stops the filter from inside Notify, on the posting thread: the
// stop waits for the events on their way to the graph, but not for the one
// this thread is delivering.
class StoppingGraph : public RecordingGraph {
 public:
  IBaseFilter* stopped = nullptr;  // not owned

  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    const HRESULT result = RecordingGraph::Notify(code, param1, param2);
    if (code == EC_COMPLETE && stopped) stoppedResult = stopped->Stop();
    return result;
  }
  std::atomic<HRESULT> stoppedResult{E_PENDING};

 protected:
  ~StoppingGraph() override = default;
};

TEST_F(RendererTest, StopFromInsideNotifyDoesNotWaitForItsOwnEvent) {
  auto stopping = MakeDouble<StoppingGraph>();
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  graph = stopping;
  ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
  stopping->stopped = filter.Get();
  TestThread running([this] { EXPECT_EQ(filter->Run(0), S_OK); });  // unconnected: EC_COMPLETE
  ASSERT_TRUE(running.Join(kLockBoundMs)) << "the stop inside Notify waited for its own event";
  EXPECT_EQ(stopping->stoppedResult.load(), S_OK);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
  stopping->stopped = nullptr;
}

}  // namespace
}  // namespace tacemo::testing
