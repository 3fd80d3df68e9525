/*
 * Drives FilterCore through TestFilter and its scripted pins, and checks state changes, reference
 * counts, stream time, graph membership, event posting and lifetime. The state tests read a shared
 * CallLog to see which hooks ran and in what order; the others use a filter without a log and
 * judge by return codes and counts. FilterCoreTestAccess reads the protected state behind the COM
 * faces. The one threaded test uses a graph that holds completions back until another post opens
 * it.
 */
#include "filter/filter_core.h"

#include <windows.h>

#include <evcode.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/recording_graph.h"
#include "doubles/test_com.h"
#include "filter/filter_core_test_access.h"
#include "filter/framework_doubles.h"
#include "platform/sync_event.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::CallLog;
using testing::FakeClock;
using testing::FilterHandle;
using testing::MakeDouble;
using testing::RecordingGraph;
using testing::TestFilter;
using testing::TestInputPin;
using testing::TestOutputPin;

using Log = std::vector<std::string>;

// A filter with two input pins "A" and "B" and, between them, an index that
// gives no pin; "C" stays unconnected. The peers of A and B are output pins of
// an upstream filter, recorded on the pins directly.
class FilterStateTest : public ::testing::Test {
 protected:
  // The indexes become A, hole, B, C, so a loop over the pins meets the hole between two connected
  // ones. Setting connectedPin by hand avoids a real negotiation, whose hooks would add entries to
  // the log.
  void SetUp() override {
    a = filter->AddInputPin(L"A", "a");
    filter->AddHole();
    b = filter->AddInputPin(L"B", "b");
    c = filter->AddInputPin(L"C", "c");
    a->connectedPin = upstream->AddOutputPin(L"1")->AsPin();
    b->connectedPin = upstream->AddOutputPin(L"2")->AsPin();
  }

  // Members are destroyed in reverse order: filter goes while the upstream pins its own pins point
  // to still exist, and the log, which filter has as a plain pointer, goes last.
  CallLog log;
  FilterHandle upstream{new TestFilter};
  FilterHandle filter{new TestFilter(&log)};
  TestInputPin* a = nullptr;
  TestInputPin* b = nullptr;
  TestInputPin* c = nullptr;
};

TEST_F(FilterStateTest, StopOnAStoppedFilterCallsNoPin) {
  EXPECT_EQ(filter->AsBaseFilter()->Stop(), S_OK);
  EXPECT_EQ(log.Entries(), (Log{"filter.Stop"}));
}

// Run on a stopped filter must go through the virtual Pause, or "filter.Pause" would be missing
// from the log. Both connected pins are activated before either is run, in index order; the hole
// and C get no call.
TEST_F(FilterStateTest, RunFromStoppedActivatesThroughTheDerivedPauseThenRuns) {
  EXPECT_EQ(filter->AsBaseFilter()->Run(1234), S_OK);
  EXPECT_EQ(log.Entries(), (Log{"filter.Run", "filter.Pause", "a.OnActivate", "b.OnActivate",
                                "a.OnRun 1234", "b.OnRun 1234"}));
  EXPECT_EQ(FilterCoreTestAccess::State(filter.get()), State_Running);
  EXPECT_EQ(FilterCoreTestAccess::StreamStart(filter.get()), 1234);
}

// The pins are not told of the second start: no OnRun 99 is logged, though the stored start moves
// from 10 to 99.
TEST_F(FilterStateTest, RunWhileRunningOnlyReplacesTheStart) {
  ASSERT_EQ(filter->AsBaseFilter()->Run(10), S_OK);
  log.Clear();
  EXPECT_EQ(filter->AsBaseFilter()->Run(99), S_OK);
  EXPECT_EQ(log.Entries(), (Log{"filter.Run"}));
  EXPECT_EQ(FilterCoreTestAccess::StreamStart(filter.get()), 99);
}

TEST_F(FilterStateTest, PauseWhileRunningCallsNoPin) {
  ASSERT_EQ(filter->AsBaseFilter()->Run(10), S_OK);
  log.Clear();
  EXPECT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  EXPECT_EQ(log.Entries(), (Log{"filter.Pause"}));
  EXPECT_EQ(FilterCoreTestAccess::State(filter.get()), State_Paused);
  log.Clear();
  EXPECT_EQ(filter->AsBaseFilter()->Run(20), S_OK);
  EXPECT_EQ(log.Entries(), (Log{"filter.Run", "a.OnRun 20", "b.OnRun 20"}))
      << "running from paused runs the pins without activating them again";
}

// A comes first and fails, so B is not asked, and A gets no OnDeactivate for its failed attempt.
TEST_F(FilterStateTest, FailedActivationStopsAtOnceAndLeavesTheFilterStopped) {
  a->script.activate = E_OUTOFMEMORY;
  EXPECT_EQ(filter->AsBaseFilter()->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(log.Entries(), (Log{"filter.Pause", "a.OnActivate"}));
  EXPECT_EQ(FilterCoreTestAccess::State(filter.get()), State_Stopped);
}

// TestFilter::Pause returns pauseFailure before it reaches FilterCore, so the state stays stopped.
// The start still reads 777 because Run stores it before it pauses.
TEST_F(FilterStateTest, FailedPauseInsideRunKeepsTheNewStart) {
  filter->pauseFailure = E_UNEXPECTED;
  EXPECT_EQ(filter->AsBaseFilter()->Run(777), E_UNEXPECTED);
  EXPECT_EQ(FilterCoreTestAccess::State(filter.get()), State_Stopped);
  EXPECT_EQ(FilterCoreTestAccess::StreamStart(filter.get()), 777);
}

// A has already been run with 5 when B fails. The pause that Run made first stands, so the state
// is neither running nor stopped.
TEST_F(FilterStateTest, FailedRunOfAPinLeavesTheFilterPaused) {
  b->script.run = VFW_E_RUNTIME_ERROR;
  EXPECT_EQ(filter->AsBaseFilter()->Run(5), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(FilterCoreTestAccess::State(filter.get()), State_Paused);
  EXPECT_EQ(log.Matching("a.OnRun"), (Log{"a.OnRun 5"}));
}

// Unlike activation, stopping goes on after a failure: B is deactivated although A failed. A's
// E_ABORT is returned, B's E_FAIL is dropped, and the filter counts as stopped all the same.
TEST_F(FilterStateTest, StopDeactivatesEveryConnectedPinAndReportsTheFirstFailure) {
  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  a->script.deactivate = E_ABORT;
  b->script.deactivate = E_FAIL;
  log.Clear();
  EXPECT_EQ(filter->AsBaseFilter()->Stop(), E_ABORT);
  EXPECT_EQ(log.Entries(), (Log{"filter.Stop", "a.OnDeactivate", "b.OnDeactivate"}));
  EXPECT_EQ(FilterCoreTestAccess::State(filter.get()), State_Stopped);
}

TEST_F(FilterStateTest, AFilterWithoutConnectedPinsChangesStateAlone) {
  a->connectedPin.Reset();
  b->connectedPin.Reset();
  EXPECT_EQ(filter->AsBaseFilter()->Run(3), S_OK);
  EXPECT_EQ(filter->AsBaseFilter()->Stop(), S_OK);
  EXPECT_TRUE(log.Matching("a.").empty());
  EXPECT_TRUE(log.Matching("c.").empty());
}

class FilterCoreTest : public ::testing::Test {
 protected:
  FilterHandle filter{new TestFilter};
  IBaseFilter* Face() { return filter->AsBaseFilter(); }
};

// A successful answer adds one reference and a refused one adds none. The ComPtr in the loop gives
// its reference back at the end of each round, so the next one starts from before again.
TEST_F(FilterCoreTest, QueryInterfaceHandsOutEachFaceWithAReference) {
  IBaseFilter* const face = Face();
  const LONG before = filter->RefCount();
  for (const IID* iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist}) {
    ComPtr<IUnknown> answer;
    ASSERT_EQ(face->QueryInterface(*iid, &answer), S_OK);
    EXPECT_EQ(answer.Get(), static_cast<IUnknown*>(face));
    EXPECT_EQ(filter->RefCount(), before + 1);
  }
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(face->QueryInterface(IID_PPV_ARGS(&setup)), S_OK);
  EXPECT_EQ(setup.Get(), static_cast<IAMovieSetup*>(filter.get()));
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(setup->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
  EXPECT_EQ(unknown.Get(), filter->AsUnknown());
  EXPECT_EQ(filter->RefCount(), before + 2);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(face->QueryInterface(IID_IPin, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(face->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
  EXPECT_EQ(filter->RefCount(), before + 2);
}

TEST_F(FilterCoreTest, NullOutPointersAreRefused) {
  EXPECT_EQ(Face()->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(Face()->GetSyncSource(nullptr), E_POINTER);
  EXPECT_EQ(Face()->EnumPins(nullptr), E_POINTER);
  EXPECT_EQ(Face()->QueryFilterInfo(nullptr), E_POINTER);
  EXPECT_EQ(filter->GetStreamTime(nullptr), E_POINTER);
  EXPECT_EQ(Face()->QueryVendorInfo(nullptr), E_NOTIMPL);
}

TEST_F(FilterCoreTest, ClassIdAndVendorInfo) {
  CLSID classId = GUID_NULL;
  EXPECT_EQ(Face()->GetClassID(&classId), S_OK);
  EXPECT_TRUE(IsEqualGUID(classId, testing::kTestFilterClassId));
  LPWSTR text = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(Face()->QueryVendorInfo(&text), E_NOTIMPL);
  EXPECT_EQ(text, reinterpret_cast<LPWSTR>(1)) << "the out pointer is not touched";
}

TEST_F(FilterCoreTest, StreamTimeIsTheClockLessTheStart) {
  REFERENCE_TIME time = -1;
  EXPECT_EQ(filter->GetStreamTime(&time), VFW_E_NO_CLOCK);
  EXPECT_EQ(time, -1) << "written without a clock";
  auto clock = MakeDouble<FakeClock>();
  clock->SetTime(5000000);
  ASSERT_EQ(Face()->SetSyncSource(clock.Get()), S_OK);
  ASSERT_EQ(Face()->Run(2000000), S_OK);
  EXPECT_EQ(filter->GetStreamTime(&time), S_OK);
  EXPECT_EQ(time, 3000000);
  clock->FailGetTime(S_FALSE);
  EXPECT_EQ(filter->GetStreamTime(&time), S_OK) << "another success code still gives a time";
  EXPECT_EQ(time, 3000000);
  clock->FailGetTime(E_UNEXPECTED);
  EXPECT_EQ(filter->GetStreamTime(&time), E_UNEXPECTED);
  ASSERT_EQ(Face()->Stop(), S_OK);
}

// The count is 1 for the test's own ComPtr, 2 with the filter's reference and 3 with the one
// GetSyncSource gives its caller, who must release it.
TEST_F(FilterCoreTest, SyncSourceHoldsItsOwnReference) {
  auto clock = MakeDouble<FakeClock>();
  IReferenceClock* current = reinterpret_cast<IReferenceClock*>(1);
  EXPECT_EQ(Face()->GetSyncSource(&current), S_OK);
  EXPECT_EQ(current, nullptr);
  ASSERT_EQ(Face()->SetSyncSource(clock.Get()), S_OK);
  EXPECT_EQ(clock->RefCount(), 2);
  ASSERT_EQ(Face()->SetSyncSource(clock.Get()), S_OK);
  EXPECT_EQ(clock->RefCount(), 2) << "setting the same clock again";
  ASSERT_EQ(Face()->GetSyncSource(&current), S_OK);
  EXPECT_EQ(current, clock.Get());
  EXPECT_EQ(clock->RefCount(), 3) << "the caller's reference";
  current->Release();

  // A clock whose only reference is the filter's survives being set again.
  IReferenceClock* lone = clock.Detach();
  // Gives up the reference that Detach left with the raw pointer, so the clock lives by the
  // filter's alone. AddRef returning 2 below proves that just one was left.
  lone->Release();
  ASSERT_EQ(lone->AddRef(), 2u);
  lone->Release();
  // The filter must take the new reference before it drops the old one; in the other order the
  // count would go from 1 to 0 and free the clock being set.
  ASSERT_EQ(Face()->SetSyncSource(lone), S_OK);
  ASSERT_EQ(Face()->GetSyncSource(&current), S_OK);
  ASSERT_EQ(current, lone);
  current->Release();

  auto other = MakeDouble<FakeClock>();
  // Replacing the clock drops the last reference to lone, which must not be used from here on.
  ASSERT_EQ(Face()->SetSyncSource(other.Get()), S_OK);
  EXPECT_EQ(other->RefCount(), 2);
  ASSERT_EQ(Face()->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(other->RefCount(), 1);
}

TEST_F(FilterCoreTest, DestructionReleasesTheClock) {
  auto clock = MakeDouble<FakeClock>();
  {
    FilterHandle lone(new TestFilter);
    ASSERT_EQ(lone->AsBaseFilter()->SetSyncSource(clock.Get()), S_OK);
    EXPECT_EQ(clock->RefCount(), 2);
  }
  EXPECT_EQ(clock->RefCount(), 1);
}

// The info is checked before joining, after joining, after joining again under a long name, and
// after leaving. A non-null pGraph is the caller's to release, or the final count of 1 would not
// hold.
TEST_F(FilterCoreTest, FilterInfoReportsTheJoinedGraphAndName) {
  FILTER_INFO info;
  info.pGraph = reinterpret_cast<IFilterGraph*>(1);
  ASSERT_EQ(Face()->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"");
  EXPECT_EQ(info.pGraph, nullptr);

  auto graph = MakeDouble<RecordingGraph>();
  ASSERT_EQ(Face()->JoinFilterGraph(graph.Get(), L"Silent"), S_OK);
  EXPECT_EQ(graph->RefCount(), 1) << "joining takes no reference on the graph";
  ASSERT_EQ(Face()->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Silent");
  EXPECT_EQ(info.pGraph, graph->AsFilterGraph());
  EXPECT_EQ(graph->RefCount(), 2) << "the info's graph pointer carries a reference";
  info.pGraph->Release();

  // achName has room for 128 characters with the terminator, so the name of 200 is cut to 127 and
  // joining still succeeds.
  const std::wstring longName(200, L'x');
  ASSERT_EQ(Face()->JoinFilterGraph(graph.Get(), longName.c_str()), S_OK);
  ASSERT_EQ(Face()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), longName.substr(0, 127));
  info.pGraph->Release();

  ASSERT_EQ(Face()->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(Face()->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"");
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(FilterCoreTestAccess::EventSink(filter.get()), nullptr);
  EXPECT_EQ(graph->RefCount(), 1);
}

TEST_F(FilterCoreTest, GraphEventsGoToTheSink) {
  EXPECT_EQ(filter->PostGraphEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL) << "outside a graph";
  auto silentGraph = MakeDouble<RecordingGraph>();
  silentGraph->SetHasEventSink(false);
  ASSERT_EQ(Face()->JoinFilterGraph(silentGraph.Get(), L"f"), S_OK);
  EXPECT_EQ(filter->PostGraphEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL) << "a graph without a sink";

  auto graph = MakeDouble<RecordingGraph>();
  ASSERT_EQ(Face()->JoinFilterGraph(graph.Get(), L"f"), S_OK);
  EXPECT_EQ(graph->RefCount(), 1) << "the sink is a back pointer";
  EXPECT_EQ(filter->PostGraphEvent(EC_COMPLETE, S_OK, 42), S_OK);
  EXPECT_EQ(filter->PostGraphEvent(EC_ERRORABORT, E_FAIL, 42), S_OK);
  graph->FailNotify(E_OUTOFMEMORY);
  EXPECT_EQ(filter->PostGraphEvent(EC_ERRORABORT, E_FAIL, 0), E_OUTOFMEMORY);
  // The post that failed with E_OUTOFMEMORY was recorded as well, hence three events; the two
  // refused earlier did not reach this graph.
  const auto events = graph->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].code, EC_COMPLETE);
  EXPECT_EQ(events[0].param1, S_OK);
  EXPECT_EQ(events[0].param2, reinterpret_cast<LONG_PTR>(Face()))
      << "EC_COMPLETE carries the filter, whatever the caller gave";
  EXPECT_EQ(events[1].code, EC_ERRORABORT);
  EXPECT_EQ(events[1].param1, E_FAIL);
  EXPECT_EQ(events[1].param2, 42);
  // The filter has uncounted pointers to the graph and its sink, so it leaves before the local
  // graph is freed.
  ASSERT_EQ(Face()->JoinFilterGraph(nullptr, nullptr), S_OK);
}

// A graph whose EC_USER Notify opens the held completions and then waits, on
// its own thread, for the filter's posts to end, as a sink that stops the
// filter from inside Notify does.
class AwaitingGraph : public RecordingGraph {
 public:
  explicit AwaitingGraph(FilterCore* filter) : filter(filter) {}
  // The order matters for EC_USER: the held posts cannot return before Open, so waiting first
  // would block for good. The post that made this call is still under way itself, so the wait must
  // leave it out.
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    if (code == EC_USER) {
      Open();
      FilterCoreTestAccess::AwaitPostsDone(filter);
    }
    return RecordingGraph::Notify(code, param1, param2);
  }

 private:
  FilterCore* const filter;
};

// Six posters are held inside Notify, a waiter outside has to sit through them, and a last poster
// releases the six from its own Notify and waits for them there.
TEST_F(FilterCoreTest, AWaitForPostsEndsWithThemAndLeavesOutItsOwnHoweverManyAreUnderWay) {
  auto graph = MakeDouble<AwaitingGraph>(filter.get());
  ASSERT_EQ(Face()->JoinFilterGraph(graph.Get(), L"f"), S_OK);
  // Has to come before the posters start, or an early completion would pass through unheld.
  graph->HoldCompletes();
  constexpr int kHeld = 6;  // more posts under way than threads a filter expects
  std::vector<std::unique_ptr<testing::TestThread>> posters;
  for (int i = 0; i < kHeld; ++i) {
    posters.push_back(std::make_unique<testing::TestThread>(
        [this] { filter->PostGraphEvent(EC_COMPLETE, S_OK, 0); }));
    ASSERT_TRUE(posters.back()->Started());
  }
  // From here the six posts are under way together; any sooner, the waiter might find none and
  // return at once.
  ASSERT_TRUE(graph->WaitForNth(EC_COMPLETE, kHeld, 20000));

  // A racing waiter stays until the held posts have returned.
  SyncEvent awaited(TRUE);
  testing::TestThread waiter([&] {
    FilterCoreTestAccess::AwaitPostsDone(filter.get());
    awaited.Set();
  });
  ASSERT_TRUE(waiter.Started());
  EXPECT_EQ(WaitForSingleObject(awaited.Handle(), 50), WAIT_TIMEOUT)
      << "returned while posts were under way";

  // One more post, whose Notify opens the others and waits for them: it must
  // not wait for itself.
  testing::TestThread last([this] { filter->PostGraphEvent(EC_USER, 0, 0); });
  ASSERT_TRUE(last.Started());
  EXPECT_TRUE(last.Join(20000)) << "a post waited for itself";
  EXPECT_TRUE(waiter.Join(20000));
  EXPECT_EQ(WaitForSingleObject(awaited.Handle(), 0), WAIT_OBJECT_0);
  for (auto& poster : posters) EXPECT_TRUE(poster->Join(20000));
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), kHeld);
  EXPECT_EQ(graph->EventCount(EC_USER), 1);
  ASSERT_EQ(Face()->JoinFilterGraph(nullptr, nullptr), S_OK);
}

// TestFilter's setup record is null by default. Both calls then answer S_FALSE, a success code, so
// having nothing to register is no failure.
TEST_F(FilterCoreTest, SetupWithoutRecordRegistersNothing) {
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(Face()->QueryInterface(IID_PPV_ARGS(&setup)), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
}

// The enumerator's reference keeps the filter alive while a caller walks its pins. Its first
// Release returns 0, so it was handed out with a single reference.
TEST_F(FilterCoreTest, EnumPinsHandsOutAnEnumeratorThatHoldsTheFilter) {
  const LONG before = filter->RefCount();
  IEnumPins* pins = nullptr;
  ASSERT_EQ(Face()->EnumPins(&pins), S_OK);
  ASSERT_NE(pins, nullptr);
  EXPECT_EQ(filter->RefCount(), before + 1);
  EXPECT_EQ(pins->Release(), 0u);
  EXPECT_EQ(filter->RefCount(), before);
}

// The count rises by 3 for the filter and its two pins. The handle drops the filter's one
// reference at scope end, and the pins go with the filter that owns them.
TEST(FilterLifetimeTest, LastReleaseFreesTheFilterAndItsPins) {
  const LONG liveBefore = LiveObjectCount;
  {
    FilterHandle filter(new TestFilter);
    filter->AddInputPin(L"In");
    filter->AddOutputPin(L"Out");
    EXPECT_EQ(LiveObjectCount, liveBefore + 3);
  }
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

}  // namespace
}  // namespace tacemo
