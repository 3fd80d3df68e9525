// The built Tacemo.ax freed by its host (tacemo::Module, as the player's
// --module and CoFreeUnusedLibraries do) while the completion timer's callback
// is still on its way out of the module: the module's last lock left, its
// renderer gone, nothing of it alive. The module stays mapped until the
// callback has returned, then goes.
#include <windows.h>

#include <evcode.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>
#include <string>
#include <wrl/client.h>

#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/import_patch.h"
#include "doubles/pcm_type.h"
#include "doubles/recording_graph.h"
#include "doubles/test_com.h"
#include "tacemo/tacemo_module.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

constexpr REFERENCE_TIME kUnitsPerMs = 10000;

using SectionFunction = void(WINAPI*)(LPCRITICAL_SECTION);
SectionFunction platformEnter = nullptr;
SectionFunction platformLeave = nullptr;

// The module's own critical sections held by this thread, counted through its
// imports, and whether this thread has posted EC_COMPLETE since it last held
// none.
thread_local int sectionsHeld = 0;
thread_local bool postedComplete = false;
HANDLE tailReached = nullptr;  // set once the callback has left the module's last lock
HANDLE tailGo = nullptr;       // set by the test to let it go on

void WINAPI CountingEnter(LPCRITICAL_SECTION section) {
  platformEnter(section);
  ++sectionsHeld;
}

// The completion callback's last lock is the outermost one it took: once the
// thread that posted EC_COMPLETE holds none, only the way out of the module is
// left. It waits here, its return address in the module.
void WINAPI HoldingLeave(LPCRITICAL_SECTION section) {
  platformLeave(section);
  if (--sectionsHeld != 0 || !postedComplete) return;
  postedComplete = false;
  SetEvent(tailReached);
  WaitForSingleObject(tailGo, 30000);
}

class MarkingGraph : public RecordingGraph {
 public:
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    const HRESULT result = RecordingGraph::Notify(code, param1, param2);
    if (code == EC_COMPLETE) postedComplete = true;
    return result;
  }
};

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  const std::wstring full(path, length);
  return full.substr(0, full.find_last_of(L"\\/"));
}

bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

TEST(ModuleTimerTest, FreedWhileTheCompletionCallbackLeavesItStaysUntilItHasReturned) {
  ScopedCoInit com;
  const std::wstring path = ProgramFolder() + L"\\Tacemo.ax";
  ASSERT_FALSE(IsLoaded(path)) << "the test program must not link the module";
  tailReached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  tailGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(tailReached, nullptr);
  ASSERT_NE(tailGo, nullptr);

  tacemo::Module module;
  ASSERT_EQ(module.Load(path.c_str()), S_OK);
  const HMODULE loaded = GetModuleHandleW(path.c_str());
  ASSERT_NE(loaded, nullptr);
  ImportedFunction original = nullptr;
  ASSERT_EQ(PatchImport(loaded, "kernel32.dll", "EnterCriticalSection", AsImported(&CountingEnter),
                        &original),
            S_OK);
  platformEnter = FromImported<SectionFunction>(original);
  ASSERT_EQ(PatchImport(loaded, "kernel32.dll", "LeaveCriticalSection", AsImported(&HoldingLeave),
                        &original),
            S_OK);
  platformLeave = FromImported<SectionFunction>(original);

  auto graph = MakeDouble<MarkingGraph>();
  auto upstream = MakeDouble<FakeOutputPin>();
  PcmType pcm;
  {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(module.CreateFilter(&filter), S_OK);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, reinterpret_cast<void**>(clock.GetAddressOf())),
              S_OK);
    ASSERT_EQ(filter->JoinFilterGraph(graph->AsFilterGraph(), L"Tacemo"), S_OK);
    ASSERT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), pcm.Get()), S_OK);
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(pin.As(&input), S_OK);
    REFERENCE_TIME now = 0;
    ASSERT_EQ(clock->GetTime(&now), S_OK);
    ASSERT_EQ(filter->Run(now), S_OK);
    // Due at once, and it ends 300 ms on: end of stream arms the timer.
    auto sample = MakeDouble<FakeSample>();
    sample->SetTime(0, 300 * kUnitsPerMs);
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
    ASSERT_EQ(pin->EndOfStream(), S_OK);
    EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0) << "completed before the stop time";

    ASSERT_EQ(WaitForSingleObject(tailReached, 10000), WAIT_OBJECT_0)
        << "the completion timer's callback did not come";
    EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1);
  }  // the last reference to anything of the module's

  EXPECT_EQ(module.Unload(), S_OK) << "something of the module is still alive";
  EXPECT_TRUE(IsLoaded(path)) << "freed under the completion callback";
  SetEvent(tailGo);
  for (int i = 0; i < 1000 && IsLoaded(path); ++i) Sleep(10);
  EXPECT_FALSE(IsLoaded(path)) << "kept once the callback had returned";
  EXPECT_EQ(upstream->RefCount(), 1);
  CloseHandle(tailReached);
  CloseHandle(tailGo);
}

}  // namespace
}  // namespace tacemo::testing
