// CoTaskMemAlloc failing in every place where the renderer allocates memory
// that crosses a COM boundary (an IMallocSpy fails the chosen allocation).
// Each call first runs once to count its allocations; then each of them is
// made to fail in turn. A failed call gives E_OUTOFMEMORY, hands out nothing
// and changes nothing; once everything is released no task memory of the test
// is left.
#include <windows.h>

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/malloc_spy.h"
#include "doubles/recording_graph.h"
#include "doubles/renderer_fixture.h"
#include "object/ref_counted_unknown.h"
#include "stress_test_support.h"

namespace tacemo::testing {
namespace {

// The shipped renderer in a recording graph, with no clock, under the malloc
// spy: no task memory outlives the test and none is freed twice.
class TaskMemoryFaultTest : public RendererTest {
 protected:
  TaskMemoryFaultTest() : RendererTest({true, RendererSetup::Clock::kNone, /*inGraph=*/true}) {}

  void SetUp() override {
    spy = MallocSpy::Get();
    ASSERT_NE(spy, nullptr) << "the runtime refused the malloc spy";
    wholeTest.reset(new TaskMemoryScope());
    RendererTest::SetUp();
  }

  void TearDown() override {
    if (!spy) return;
    spy->StopFailing();
    RendererTest::TearDown();
    EXPECT_EQ(wholeTest->Live(), 0) << "task memory outlived the objects that took it";
    EXPECT_EQ(spy->DoubleFrees(), 0);
  }

  // Runs `attempt` once to count its allocations, undoing it with `undo`; then
  // once more for each of them with that one failing, where `checkFailed` sees
  // the outcome, and undoes that too.
  void FailEachAllocation(const std::function<HRESULT()>& attempt,
                          const std::function<void(HRESULT)>& checkFailed,
                          const std::function<void()>& undo) {
    const TaskMemoryScope counting;
    ASSERT_EQ(attempt(), S_OK);
    const int allocations = counting.Allocations();
    undo();
    ASSERT_GT(allocations, 0) << "nothing to fail";
    for (int failing = 0; failing < allocations; ++failing) {
      SCOPED_TRACE(failing);
      spy->FailAllocations(failing, 1);
      const HRESULT result = attempt();
      spy->StopFailing();
      checkFailed(result);
      undo();
    }
  }

  // Before the spy and the whole test's scope: COM's own start-up memory is
  // not the renderer's.
  ScopedCoInit comBeforeTheSpy;
  MallocSpy* spy = nullptr;
  std::unique_ptr<TaskMemoryScope> wholeTest;
};

TEST_F(TaskMemoryFaultTest, QueryId) {
  LPWSTR id = nullptr;
  FailEachAllocation([&] { return pin->QueryId(&id); },
                     [&](HRESULT result) {
                       EXPECT_EQ(result, E_OUTOFMEMORY);
                       EXPECT_EQ(id, nullptr);
                     },
                     [&] {
                       CoTaskMemFree(id);
                       id = nullptr;
                     });
}

TEST_F(TaskMemoryFaultTest, ConnectionMediaType) {
  Connect();
  AM_MEDIA_TYPE copy = {};
  FailEachAllocation([&] { return pin->ConnectionMediaType(&copy); },
                     [&](HRESULT result) {
                       EXPECT_EQ(result, E_OUTOFMEMORY);
                       EXPECT_EQ(copy.pbFormat, nullptr) << "a failed copy hands out a block";
                       EXPECT_EQ(copy.pUnk, nullptr);
                     },
                     [&] {
                       FreeMediaTypeFields(&copy);
                       copy = AM_MEDIA_TYPE();
                     });
}

TEST_F(TaskMemoryFaultTest, ReceiveConnection) {
  FailEachAllocation([&] { return pin->ReceiveConnection(upstream.Get(), pcm.Get()); },
                     [&](HRESULT result) {
                       EXPECT_EQ(result, E_OUTOFMEMORY);
                       ComPtr<IPin> peer;
                       EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
                       EXPECT_EQ(upstream->RefCount(), 1) << "the refused peer was kept";
                     },
                     [&] { pin->Disconnect(); });
}

// A sample announcing an accepted new type whose copy cannot be made: the
// receive fails with E_OUTOFMEMORY and the stream stops with EC_ERRORABORT.
class TypeChangeFaultTest : public TaskMemoryFaultTest {
 protected:
  void SetUp() override {
    TaskMemoryFaultTest::SetUp();
    if (HasFatalFailure()) return;
    Connect();
    // Made before any allocation fails: only the renderer's own are to fail.
    changing = MakeDouble<FakeSample>();
    changing->SetMediaType(changed.Get());
    restoring = MakeDouble<FakeSample>();
    restoring->SetMediaType(pcm.Get());
    ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
  }

  void TearDown() override {
    // Their type copies are task memory of the test too.
    changing.Reset();
    restoring.Reset();
    TaskMemoryFaultTest::TearDown();
  }

  // A new stream, and the first type again.
  void Restore() {
    filter->Stop();
    filter->Run(0);
    EXPECT_EQ(input->Receive(restoring.Get()), S_OK);
    graph->ClearEvents();
  }

  DWORD ConnectionRate() {
    AM_MEDIA_TYPE agreed = {};
    DWORD rate = 0;
    if (pin->ConnectionMediaType(&agreed) == S_OK && agreed.pbFormat &&
        agreed.cbFormat >= sizeof(WAVEFORMATEX)) {
      rate = reinterpret_cast<WAVEFORMATEX*>(agreed.pbFormat)->nSamplesPerSec;
    }
    FreeMediaTypeFields(&agreed);
    return rate;
  }

  PcmType changed{22050, 1, 16};
  ComPtr<FakeSample> changing;
  ComPtr<FakeSample> restoring;
};

TEST_F(TypeChangeFaultTest, FailedCopyStopsTheStream) {
  FailEachAllocation([&] { return input->Receive(changing.Get()); },
                     [&](HRESULT result) {
                       EXPECT_EQ(result, E_OUTOFMEMORY);
                       EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1);
                       EXPECT_EQ(input->Receive(restoring.Get()), E_FAIL)
                           << "refused until the stream restarts";
                     },
                     [&] { Restore(); });
}

// The pin's connection type after the failed change: still the whole type
// agreed before, never the new GUIDs without their format block, so that
// ConnectionMediaType never hands out a PCM type without its WAVEFORMATEX.
TEST_F(TypeChangeFaultTest, FailedCopyKeepsTheConnectionType) {
  ASSERT_EQ(ConnectionRate(), 48000u);
  spy->FailAllocations(0, 1);
  EXPECT_EQ(input->Receive(changing.Get()), E_OUTOFMEMORY);
  spy->StopFailing();
  EXPECT_EQ(ConnectionRate(), 48000u) << "the connection type lost its format block";
  AM_MEDIA_TYPE agreed = {};
  ASSERT_EQ(pin->ConnectionMediaType(&agreed), S_OK);
  EXPECT_FALSE(agreed.cbFormat == 0 && IsEqualGUID(agreed.formattype, FORMAT_WaveFormatEx))
      << "a WAVEFORMATEX type without its block";
  FreeMediaTypeFields(&agreed);
}

// A format block of nearly 4 GB with only a few bytes behind it: the copy's
// allocation fails (as it must in a 32-bit process, and does here through the
// spy in a 64-bit one, which could find the memory) before any byte is read.
TEST_F(TaskMemoryFaultTest, FormatBlockTooLargeToCopyRefusesTheConnection) {
  BYTE small[64] = {};
  AM_MEDIA_TYPE type = *pcm.Get();
  type.cbFormat = 0xFFFFFFF0u;
  type.pbFormat = small;
  if (sizeof(void*) == 8) spy->FailAllocations(0, 1);
  EXPECT_EQ(pin->ReceiveConnection(upstream.Get(), &type), E_OUTOFMEMORY);
  spy->StopFailing();
  ComPtr<IPin> peer;
  EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(upstream->RefCount(), 1);
}

}  // namespace
}  // namespace tacemo::testing
