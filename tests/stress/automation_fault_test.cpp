// The automation library (OleAut32.dll), loaded at run time for the type
// information of IMediaPosition, cannot be loaded or lacks its entry points:
// the IDispatch calls fail with the loader's error, everything else works, the
// next call tries again, and nothing stays alive; a failed load keeps nothing
// loaded.
#include <windows.h>

#include <control.h>

#include <cwchar>
#include <gtest/gtest.h>

#include "doubles/fake_output_pin.h"
#include "doubles/import_patch.h"
#include "doubles/renderer_fixture.h"
#include "object/com_uuids.h"
#include "object/dispatch_face.h"
#include "object/ref_counted_unknown.h"
#include "stress_test_support.h"

namespace tacemo::testing {
namespace {

using LoadLibraryFunction = HMODULE(WINAPI*)(LPCWSTR);
using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);

// The two original import addresses, saved by SetUpTestSuite. The replacement functions below hand
// on whatever they do not refuse through these pointers, so they must be set before anything calls
// the patched imports.
LoadLibraryFunction platformLoadLibrary = nullptr;
GetProcAddressFunction platformGetProcAddress = nullptr;
volatile LONG failLoad = 0;
volatile LONG failEntryPoints = 0;
volatile LONG refusedLoads = 0;

// Compares the end of the path without regard to case, so a bare name and a full path both match.
// The length is tested first, because the subtraction would otherwise point before the string; a
// null path counts as length 0 and gives false. A path of 32 characters is compared from index 20,
// as the name has 12.
bool NamesAutomationLibrary(LPCWSTR path) {
  const size_t length = path ? std::wcslen(path) : 0;
  static const wchar_t kName[] = L"oleaut32.dll";
  const size_t nameLength = sizeof(kName) / sizeof(kName[0]) - 1;
  return length >= nameLength && lstrcmpiW(path + length - nameLength, kName) == 0;
}

HMODULE WINAPI RefusingLoadLibrary(LPCWSTR path) {
  if (failLoad && NamesAutomationLibrary(path)) {
    InterlockedIncrement(&refusedLoads);
    // The expected HRESULT in the parameter list is built from this same code, so the two must be
    // changed together.
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return platformLoadLibrary(path);
}

FARPROC WINAPI RefusingGetProcAddress(HMODULE module, LPCSTR name) {
  // GetProcAddress also takes an ordinal in place of a name, a value of at most 0xFFFF. That is no
  // string, and comparing it as one would read an invalid address.
  const bool byName = reinterpret_cast<ULONG_PTR>(name) > 0xFFFF;
  if (failEntryPoints && byName &&
      (lstrcmpA(name, "LoadRegTypeLib") == 0 || lstrcmpA(name, "LoadTypeLib") == 0)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return platformGetProcAddress(module, name);
}

struct AutomationFault {
  const char* name;
  volatile LONG* fault;
  HRESULT expected;
};

void PrintTo(const AutomationFault& fault, std::ostream* out) { *out << fault.name; }

class AutomationFaultTest : public ::testing::TestWithParam<AutomationFault> {
 protected:
  static void SetUpTestSuite() {
    // This program's own calls: the renderer's code is linked into it.
    const HMODULE self = GetModuleHandleW(nullptr);
    ImportedFunction original = nullptr;
    ASSERT_EQ(PatchImport(self, "kernel32.dll", "LoadLibraryW", AsImported(&RefusingLoadLibrary),
                          &original),
              S_OK);
    platformLoadLibrary = FromImported<LoadLibraryFunction>(original);
    ASSERT_EQ(PatchImport(self, "kernel32.dll", "GetProcAddress",
                          AsImported(&RefusingGetProcAddress), &original),
              S_OK);
    platformGetProcAddress = FromImported<GetProcAddressFunction>(original);
  }

  void SetUp() override {
    // A fatal failure in SetUpTestSuite returns from that function only. Without this check the
    // replaced LoadLibraryW could be reached while it has nothing to forward to.
    ASSERT_NE(platformLoadLibrary, nullptr);
    liveBefore = LiveObjectCount;
    // With the library already loaded, the load fault would have no load to refuse.
    ASSERT_EQ(DispatchLibraryHandle, nullptr) << "loaded before the test";
    upstream = MakeDouble<FakeOutputPin>();
    ASSERT_EQ(CreateFactoryRenderer(&filter), S_OK);
    ASSERT_EQ(filter.As(&position), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    ASSERT_EQ(pin->ReceiveConnection(upstream.Get(), pcm.Get()), S_OK);
  }

  void TearDown() override {
    InterlockedExchange(&failLoad, 0);
    InterlockedExchange(&failEntryPoints, 0);
    if (filter) {
      ComPtr<IPin> pin;
      filter->FindPin(L"In", &pin);
      pin->Disconnect();
    }
    position.Reset();
    filter.Reset();
    EXPECT_EQ(LiveObjectCount, liveBefore);
    EXPECT_EQ(upstream->RefCount(), 1);
  }

  LONG liveBefore = 0;
  // Declared before the COM pointers and therefore destroyed after them.
  ScopedCoInit com;
  ComPtr<FakeOutputPin> upstream;
  PcmType pcm;
  ComPtr<IBaseFilter> filter;
  ComPtr<IMediaPosition> position;
};

TEST_P(AutomationFaultTest, DispatchCallsFailAndTheNextCallTriesAgain) {
  InterlockedExchange(GetParam().fault, 1);
  UINT count = 0;
  EXPECT_EQ(position->GetTypeInfoCount(&count), S_OK) << "needs no type information";
  EXPECT_EQ(count, 1u);
  // A pointer that is not null, so that the check below shows the failed call cleared it.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(position->GetTypeInfo(0, 0, &info), GetParam().expected);
  EXPECT_EQ(info, nullptr);
  OLECHAR name[] = L"Duration";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(position->GetIDsOfNames(IID_NULL, names, 1, 0, &id), GetParam().expected);
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(
      position->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
      GetParam().expected);
  // The pass-through needs no automation at all.
  REFTIME duration = -1;
  EXPECT_EQ(position->get_Duration(&duration), S_OK);
  // Checked for the load fault alone: with missing entry points the load itself is not refused.
  if (GetParam().fault == &failLoad) {
    EXPECT_EQ(DispatchLibraryHandle, nullptr) << "a failed load kept something";
  }

  InterlockedExchange(GetParam().fault, 0);
  // The same object is asked again, now without the fault, so a stored failure would show here.
  ASSERT_EQ(position->GetTypeInfo(0, 0, &info), S_OK) << "the failure was remembered";
  ASSERT_NE(info, nullptr);
  info->Release();
  EXPECT_NE(DispatchLibraryHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, AutomationFaultTest,
                         ::testing::Values(AutomationFault{"LibraryCannotBeLoaded", &failLoad,
                                                           HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
                                           AutomationFault{
                                               "EntryPointsMissing", &failEntryPoints,
                                               HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)}),
                         [](const ::testing::TestParamInfo<AutomationFault>& info) {
                           // Becomes the end of the test's name, which googletest limits to
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tacemo::testing
