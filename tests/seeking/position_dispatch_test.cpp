/*
 * Checks that IMediaPosition driven through IDispatch gives what direct calls give, and how the
 * type library behind it is found, loaded and kept. A Rig joins the forwarder to an upstream peer
 * that records its calls and returns chosen results, and most checks compare the two routes
 * through it. The fallback tests hide the Quartz registration and place files in the system
 * directory, so they need administrator rights. DispatchLibraryHandle stays set after the last
 * object is gone, so a test that asserts it is null at the start must run in a process that has
 * loaded nothing yet.
 */
#include "seeking/position_dispatch.h"

#include <oleauto.h>
#include <vfwmsgs.h>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "doubles/automation_result.h"
#include "seeking/seek_forwarder.h"
#include "seeking_test_support.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

// The library id of media_position.idl, the test's own control.tlb.
constexpr GUID kTestLibraryId = {
    0x7d3c1e52, 0x9a64, 0x4f0b, {0xb8, 0xd1, 0x2c, 0x5e, 0x6f, 0x7a, 0x8b, 0x90}};
constexpr LCID kEnglish = 0x0409;
constexpr LCID kGerman = 0x0407;

using Rig = ForwarderRig<SeekForwarder>;

std::wstring SystemDirectoryFile(const wchar_t* name) {
  wchar_t directory[MAX_PATH];
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small and holds no usable path. Callers
  // take the empty string as failure.
  if (length == 0 || length >= MAX_PATH) return L"";
  return std::wstring(directory) + L"\\" + name;
}

// The control.tlb that the build made from media_position.idl, beside the test.
std::wstring TestTypeLibrary() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring file(path, length);
  // The +1 keeps the backslash. Without one in the path, npos + 1 wraps to 0 and the bare file
  // name is left.
  return file.substr(0, file.find_last_of(L'\\') + 1) + L"position_test_control.tlb";
}

HRESULT LoadRegisteredQuartzLibrary() {
  ComPtr<ITypeLib> library;
  // Only the result counts: the library is released on return. The fallback tests use this to see
  // whether the registration is hidden or back.
  return LoadRegTypeLib(LIBID_QuartzTypeLib, 1, 0, kEnglish, &library);
}

// The library an ITypeInfo came from.
GUID ContainingLibraryId(ITypeInfo* info) {
  ComPtr<ITypeLib> library;
  UINT index = 0;
  // Stays GUID_NULL on failure, so that the caller's comparison fails instead of the helper.
  GUID id = GUID_NULL;
  if (FAILED(info->GetContainingTypeLib(&library, &index))) return id;
  TLIBATTR* attributes = nullptr;
  if (FAILED(library->GetLibAttr(&attributes))) return id;
  // Copied out first, because the attributes belong to the library and are gone after
  // ReleaseTLibAttr.
  id = attributes->guid;
  library->ReleaseTLibAttr(attributes);
  return id;
}

GUID DescribedInterface(ITypeInfo* info) {
  TYPEATTR* attributes = nullptr;
  GUID id = GUID_NULL;
  if (FAILED(info->GetTypeAttr(&attributes))) return id;
  // As in ContainingLibraryId, the id is copied before the attributes are given back, and
  // GUID_NULL marks a failure.
  id = attributes->guid;
  info->ReleaseTypeAttr(attributes);
  return id;
}

// By the IDispatch contract iid is reserved and should be IID_NULL; it is a parameter so that a
// test can pass something else.
HRESULT IdOfName(IDispatch* dispatch, const wchar_t* name, DISPID* id, REFIID iid = IID_NULL) {
  // GetIDsOfNames takes non-const strings but only reads them, so the cast does no harm.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return dispatch->GetIDsOfNames(iid, names, 1, kEnglish, id);
}

// A property get (or a method call with a result) by automation; the result as
// a double.
HRESULT InvokeGet(IDispatch* dispatch, DISPID id, WORD flags, double* value) {
  VARIANT result;
  const HRESULT hr = InvokeForResult(dispatch, id, flags, kEnglish, VT_R8, &result);
  // Without a VT_R8 result *value keeps what the caller put there, such as the -1 in
  // ExpectAutomationMatchesDirectCalls.
  if (V_VT(&result) == VT_R8) *value = V_R8(&result);
  VariantClear(&result);
  return hr;
}

HRESULT InvokePut(IDispatch* dispatch, DISPID id, double value) {
  // Needs no VariantClear, since a double owns nothing.
  VARIANT argument;
  VariantInit(&argument);
  V_VT(&argument) = VT_R8;
  V_R8(&argument) = value;
  return InvokePropertyPut(dispatch, id, kEnglish, argument);
}

// One member of IMediaPosition as automation names it, with the direct calls
// it must be equivalent to.
struct AutomationCase {
  const char* name;
  const wchar_t* automationName;
  const char* getter;  // the peer's method behind the get
  const char* putter;  // the peer's method behind the put, or null
  // DISPATCH_PROPERTYGET for the properties, DISPATCH_METHOD for the two CanSeek members, which
  // are methods with a result.
  WORD getFlags;
  // Gives a double for every member; the CanSeek lambdas widen their LONG so that one comparison
  // serves the whole table.
  std::function<HRESULT(IMediaPosition*, double*)> directGet;
  std::function<HRESULT(IMediaPosition*, double)> directPut;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would print
// the bytes of the struct.
void PrintTo(const AutomationCase& c, std::ostream* os) { *os << c.name; }

// A read-only member has null for both putter and directPut. The two go together: the checks test
// only putter, and calling an empty directPut would throw.
const AutomationCase kAutomationCases[] = {
    {"Duration", L"Duration", "get_Duration", nullptr, DISPATCH_PROPERTYGET,
     [](IMediaPosition* p, double* v) { return p->get_Duration(v); }, nullptr},
    {"CurrentPosition", L"CurrentPosition", "get_CurrentPosition", "put_CurrentPosition",
     DISPATCH_PROPERTYGET, [](IMediaPosition* p, double* v) { return p->get_CurrentPosition(v); },
     [](IMediaPosition* p, double v) { return p->put_CurrentPosition(v); }},
    {"StopTime", L"StopTime", "get_StopTime", "put_StopTime", DISPATCH_PROPERTYGET,
     [](IMediaPosition* p, double* v) { return p->get_StopTime(v); },
     [](IMediaPosition* p, double v) { return p->put_StopTime(v); }},
    {"PrerollTime", L"PrerollTime", "get_PrerollTime", "put_PrerollTime", DISPATCH_PROPERTYGET,
     [](IMediaPosition* p, double* v) { return p->get_PrerollTime(v); },
     [](IMediaPosition* p, double v) { return p->put_PrerollTime(v); }},
    {"Rate", L"Rate", "get_Rate", "put_Rate", DISPATCH_PROPERTYGET,
     [](IMediaPosition* p, double* v) { return p->get_Rate(v); },
     [](IMediaPosition* p, double v) { return p->put_Rate(v); }},
    {"CanSeekForward", L"CanSeekForward", "CanSeekForward", nullptr, DISPATCH_METHOD,
     [](IMediaPosition* p, double* v) {
       LONG can = 0;
       const HRESULT hr = p->CanSeekForward(&can);
       *v = can;
       return hr;
     },
     nullptr},
    {"CanSeekBackward", L"CanSeekBackward", "CanSeekBackward", nullptr, DISPATCH_METHOD,
     [](IMediaPosition* p, double* v) {
       LONG can = 0;
       const HRESULT hr = p->CanSeekBackward(&can);
       *v = can;
       return hr;
     },
     nullptr},
};

// Checks that automation reaches c's methods as the direct calls do, with the
// peer's values and results, successes and failures alike.
void ExpectAutomationMatchesDirectCalls(Rig& rig, const AutomationCase& c) {
  IMediaPosition* position = rig.Position();
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(IdOfName(position, c.automationName, &id), S_OK);
  // The values all differ, and only one seek direction is allowed, so a get that reached the wrong
  // member would not match the direct call.
  rig.upstream->SetDuration(25000000);
  rig.upstream->SetCurrentPosition(7500000);
  rig.upstream->SetStopPosition(32500000);
  rig.upstream->SetPreroll(1250000);
  rig.upstream->SetRateValue(1.5);
  rig.upstream->SetCapabilities(AM_SEEKING_CanSeekBackwards);

  for (const HRESULT chosen : {S_OK, VFW_E_WRONG_STATE}) {
    SCOPED_TRACE(::testing::Message() << "peer result 0x" << std::hex << chosen);
    // Set anew in each pass and for each case, so a failure left by an earlier pass does not
    // matter when several cases share one rig.
    rig.upstream->SetResult(c.getter, chosen);
    rig.upstream->ClearCalls();
    double direct = -1;
    const HRESULT directResult = c.directGet(position, &direct);
    ASSERT_EQ(directResult, chosen);
    double automated = -1;
    EXPECT_EQ(InvokeGet(position, id, c.getFlags, &automated), directResult);
    if (SUCCEEDED(chosen)) {
      EXPECT_EQ(automated, direct);
    }
    // The direct call is recorded first and the automated one second, so calls[1] came through
    // Invoke. Only the method name before the parenthesis is compared.
    const std::vector<std::string> calls = rig.upstream->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].substr(0, calls[1].find('(')), c.getter);

    if (!c.putter) continue;
    rig.upstream->SetResult(c.putter, chosen);
    rig.upstream->ClearCalls();
    ASSERT_EQ(c.directPut(position, 2.75), chosen);
    EXPECT_EQ(InvokePut(position, id, 2.75), chosen);
    const std::vector<std::string> puts = rig.upstream->Calls();
    ASSERT_EQ(puts.size(), 2u);
    // 2.75 is exact in binary, so the recorded text shows no rounding. An equal second entry
    // proves that the automated put passed on the same argument.
    EXPECT_EQ(puts[0], std::string(c.putter) + "(2.75)");
    EXPECT_EQ(puts[1], puts[0]);
  }
}

void ExpectNotImplementedWhenUnconnected(Rig& rig, const AutomationCase& c) {
  // The rig stays unconnected afterwards, so it cannot serve for the forwarding checks again.
  rig.input->SetConnectedTo(nullptr);
  IMediaPosition* position = rig.Position();
  DISPID id = DISPID_UNKNOWN;
  // Names still resolve, since they come from the type information and not from the peer.
  ASSERT_EQ(IdOfName(position, c.automationName, &id), S_OK);
  double value = 0;
  EXPECT_EQ(c.directGet(position, &value), E_NOTIMPL);
  EXPECT_EQ(InvokeGet(position, id, c.getFlags, &value), E_NOTIMPL);
  if (c.putter) {
    EXPECT_EQ(c.directPut(position, 1.0), E_NOTIMPL);
    EXPECT_EQ(InvokePut(position, id, 1.0), E_NOTIMPL);
  }
  // Holds only for a rig whose peer has not been called before, as the peer's record is not
  // cleared here.
  EXPECT_TRUE(rig.upstream->Calls().empty());
}

class AutomationTest : public ::testing::TestWithParam<AutomationCase> {
 protected:
  // Declared before rig, so COM is initialized before the rig is built and closed after it is
  // destroyed.
  ScopedCoInit com;
  Rig rig;
};

TEST_P(AutomationTest, ReachesTheForwardedMethodsAsDirectCallsDo) {
  ExpectAutomationMatchesDirectCalls(rig, GetParam());
}

TEST_P(AutomationTest, GivesNotImplWhenThePinIsNotConnected) {
  ExpectNotImplementedWhenUnconnected(rig, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Members, AutomationTest, ::testing::ValuesIn(kAutomationCases),
                         [](const ::testing::TestParamInfo<AutomationCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique.
                           return info.param.name;
                         });

class PositionDispatchTest : public ::testing::Test {
 protected:
  ScopedCoInit com;
  Rig rig;
};

TEST_F(PositionDispatchTest, HasOneTypeInformation) {
  UINT count = 0;
  EXPECT_EQ(rig.Position()->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rig.Position()->GetTypeInfoCount(nullptr), E_POINTER);
  EXPECT_EQ(rig.Position()->GetTypeInfo(0, kEnglish, nullptr), E_POINTER);
}

TEST_F(PositionDispatchTest, AnIndexOtherThanZeroLoadsNothing) {
  ASSERT_EQ(DispatchLibraryHandle, nullptr);
  // A value other than null, so that the check below can tell whether the call cleared it.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(rig.Position()->GetTypeInfo(1, kEnglish, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(DispatchLibraryHandle, nullptr);
}

TEST_F(PositionDispatchTest, TheFirstLoadIsKeptWhateverTheLocale) {
  ComPtr<ITypeInfo> first;
  ComPtr<ITypeInfo> second;
  ASSERT_EQ(rig.Position()->GetTypeInfo(0, kEnglish, &first), S_OK);
  // The same pointer for a second locale shows that the locale no longer matters once the type
  // information is loaded.
  ASSERT_EQ(rig.Position()->GetTypeInfo(0, kGerman, &second), S_OK);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_TRUE(IsEqualGUID(DescribedInterface(first.Get()), IID_IMediaPosition));
  EXPECT_TRUE(IsEqualGUID(ContainingLibraryId(first.Get()), LIBID_QuartzTypeLib));
}

TEST_F(PositionDispatchTest, OnlyInvokeLooksAtTheInterfaceId) {
  // Refused before anything is loaded.
  ASSERT_EQ(DispatchLibraryHandle, nullptr);
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  // The id is written as a number because asking for it by name would load the library, which must
  // still be unloaded at the end of this step.
  EXPECT_EQ(rig.Position()->Invoke(1, IID_IMediaPosition, kEnglish, DISPATCH_PROPERTYGET, &none,
                                   &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(DispatchLibraryHandle, nullptr);
  EXPECT_TRUE(rig.upstream->Calls().empty());

  DISPID withNull = DISPID_UNKNOWN;
  DISPID withPosition = DISPID_UNKNOWN;
  ASSERT_EQ(IdOfName(rig.Position(), L"Duration", &withNull), S_OK);
  // GetIDsOfNames accepts the interface id that Invoke has just refused, and gives the same answer
  // as with IID_NULL.
  EXPECT_EQ(IdOfName(rig.Position(), L"Duration", &withPosition, IID_IMediaPosition), S_OK);
  EXPECT_EQ(withPosition, withNull);
}

TEST_F(PositionDispatchTest, AnUnknownNameGetsThePlatformsAnswer) {
  DISPID id = 0;
  EXPECT_EQ(IdOfName(rig.Position(), L"NoSuchProperty", &id), DISP_E_UNKNOWNNAME);
}

TEST_F(PositionDispatchTest, ThreadsAskingAtOnceShareOneTypeInformation) {
  constexpr int kThreads = 8;
  // Manual reset, so that one SetEvent releases all the threads and they make their first request
  // as nearly together as possible.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(go, nullptr);
  ITypeInfo* infos[kThreads] = {};
  HRESULT results[kThreads] = {};
  {
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value, as the loop goes on changing it. Each thread writes only to its
      // own slots, so the arrays need no lock.
      threads.push_back(std::make_unique<TestThread>([&, i] {
        WaitForSingleObject(go, 30000);
        results[i] = rig.Position()->GetTypeInfo(0, kEnglish, &infos[i]);
      }));
    }
    SetEvent(go);
    // The join limit is longer than a thread's own wait for the event, and the results are read
    // only after every join.
    for (auto& thread : threads) ASSERT_TRUE(thread->Join(60000));
  }
  CloseHandle(go);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], S_OK);
    // Each success carries its own reference, which is released below. infos[0] is released first,
    // but later rounds use it only as a pointer value to compare.
    EXPECT_EQ(infos[i], infos[0]);
    if (infos[i]) infos[i]->Release();
  }
}

TEST(AutomationLibraryTest, LoadedOnFirstNeedAndKeptAfterTheLastObject) {
  ASSERT_EQ(LiveObjectCount, 0);
  ASSERT_EQ(DispatchLibraryHandle, nullptr);
  // Held by pointer so that the test can choose when each rig ends.
  auto first = std::make_unique<Rig>();
  auto second = std::make_unique<Rig>();
  EXPECT_EQ(DispatchLibraryHandle, nullptr);

  ComPtr<ITypeInfo> info;
  ASSERT_EQ(first->Position()->GetTypeInfo(0, kEnglish, &info), S_OK);
  const HMODULE loaded = DispatchLibraryHandle;
  EXPECT_NE(loaded, nullptr);
  // Taking the address of a ComPtr releases what it held, so info now holds the reference from the
  // second rig.
  ASSERT_EQ(second->Position()->GetTypeInfo(0, kEnglish, &info), S_OK);
  EXPECT_EQ(DispatchLibraryHandle, loaded);

  // info outlives both rigs on purpose. Its methods run in the loaded module, so the GetTypeAttr
  // call below would fail badly if the module went with the last object.
  first.reset();
  second.reset();
  EXPECT_EQ(LiveObjectCount, 0);
  EXPECT_EQ(DispatchLibraryHandle, loaded) << "freed under the type information";
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IMediaPosition));
  info->ReleaseTypeAttr(attributes);
  info.Reset();

  // A new object after the count has fallen to zero finds the same module and does not load
  // another.
  auto third = std::make_unique<Rig>();
  ASSERT_EQ(third->Position()->GetTypeInfo(0, kEnglish, &info), S_OK);
  EXPECT_EQ(DispatchLibraryHandle, loaded);
  info.Reset();
  third.reset();
  EXPECT_EQ(DispatchLibraryHandle, loaded);
}

// Hides the registration of QuartzTypeLib for a scope: the key is copied
// under HKEY_CURRENT_USER, deleted, and copied back at the end.
class HiddenQuartzRegistration {
 public:
  // Each step runs only if the one before it succeeded. The key is deleted only after the copy is
  // complete, so a failed copy leaves the registration in place, and Error() tells the test to
  // stop.
  HiddenQuartzRegistration()
      : backupName(L"Software\\TacemoTest\\HiddenTypeLib" +
                   std::to_wstring(GetCurrentProcessId())) {
    error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TypeLib", 0,
                          KEY_ALL_ACCESS | KEY_WOW64_64KEY, &typeLibraries);
    if (error != ERROR_SUCCESS) return;
    HKEY registered = nullptr;
    error = RegOpenKeyExW(typeLibraries, kQuartzKey, 0, KEY_READ | KEY_WOW64_64KEY, &registered);
    if (error != ERROR_SUCCESS) return;
    HKEY backup = nullptr;
    error = RegCreateKeyExW(HKEY_CURRENT_USER, backupName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &backup, nullptr);
    if (error == ERROR_SUCCESS) error = RegCopyTreeW(registered, nullptr, backup);
    RegCloseKey(registered);
    if (backup) RegCloseKey(backup);
    if (error != ERROR_SUCCESS) return;
    error = RegDeleteTreeW(typeLibraries, kQuartzKey);
    hidden = error == ERROR_SUCCESS;
  }

  // Restores before closing typeLibraries, since the key is created again under that handle.
  ~HiddenQuartzRegistration() {
    EXPECT_EQ(Restore(), ERROR_SUCCESS);
    if (typeLibraries) RegCloseKey(typeLibraries);
  }

  LONG Error() const { return error; }

 private:
  static constexpr const wchar_t* kQuartzKey = L"{56A868B0-0AD4-11CE-B03A-0020AF0BA770}";

  // Does nothing unless the key was hidden. The backup is deleted only after it has been copied
  // back in full, so after a failure it is still there under HKEY_CURRENT_USER.
  LONG Restore() {
    if (!hidden) return ERROR_SUCCESS;
    HKEY restored = nullptr;
    LONG result = RegCreateKeyExW(typeLibraries, kQuartzKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &restored, nullptr);
    if (result != ERROR_SUCCESS) return result;
    HKEY backup = nullptr;
    result = RegOpenKeyExW(HKEY_CURRENT_USER, backupName.c_str(), 0, KEY_READ, &backup);
    if (result == ERROR_SUCCESS) result = RegCopyTreeW(backup, nullptr, restored);
    if (backup) RegCloseKey(backup);
    RegCloseKey(restored);
    if (result != ERROR_SUCCESS) return result;
    hidden = false;
    RegDeleteTreeW(HKEY_CURRENT_USER, backupName.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TacemoTest");  // only when empty
    return ERROR_SUCCESS;
  }

  const std::wstring backupName;
  HKEY typeLibraries = nullptr;
  LONG error = ERROR_SUCCESS;
  // True only between a successful deletion and a successful restore.
  bool hidden = false;
};

// A copy of the test's control.tlb at path for a scope.
class PlacedTypeLibrary {
 public:
  explicit PlacedTypeLibrary(std::wstring target) : path(std::move(target)) {
    // TRUE makes the copy fail if the target exists. A file that was already there is then neither
    // overwritten nor, as placed stays false, deleted by the destructor.
    placed = CopyFileW(TestTypeLibrary().c_str(), path.c_str(), TRUE) != FALSE;
  }
  ~PlacedTypeLibrary() {
    if (placed) {
      // Deletion fails while a loaded type library still has the file open, so the rigs and type
      // information using it must be gone before this object.
      EXPECT_NE(DeleteFileW(path.c_str()), FALSE);
    }
  }
  bool Placed() const { return placed; }

 private:
  const std::wstring path;
  bool placed = false;
};

// Without the registered library, the one place the fallback looks is the
// system directory.
class TypeLibraryFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidden = std::make_unique<HiddenQuartzRegistration>();
    ASSERT_EQ(hidden->Error(), ERROR_SUCCESS);
    // Makes sure the hiding worked; with the registered library still in reach, the fallback would
    // never be tried.
    ASSERT_TRUE(FAILED(LoadRegisteredQuartzLibrary()));
    systemFile = SystemDirectoryFile(L"control.tlb");
    ASSERT_FALSE(systemFile.empty());
    // A control.tlb already there would be loaded in place of the test's own, and would block the
    // copy.
    ASSERT_EQ(GetFileAttributesW(systemFile.c_str()), INVALID_FILE_ATTRIBUTES);
  }

  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the registration is put back in
    // that case too.
    hidden.reset();
    EXPECT_EQ(LoadRegisteredQuartzLibrary(), S_OK);
    // Loaded by full path, the test's library was not registered on the way.
    HKEY registered = nullptr;
    // The key is kTestLibraryId written as text.
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"TypeLib\\{7D3C1E52-9A64-4F0B-B8D1-2C5E6F7A8B90}",
                            0, KEY_READ, &registered),
              ERROR_SUCCESS);
    if (registered) RegCloseKey(registered);
  }

  // What LoadTypeLib says of the system directory's control.tlb right now.
  HRESULT DirectLoadResult() {
    ComPtr<ITypeLib> library;
    // The platform's own error serves as the expected value, so the tests do not fix a particular
    // code.
    return LoadTypeLib(systemFile.c_str(), &library);
  }

  ScopedCoInit com;
  std::unique_ptr<HiddenQuartzRegistration> hidden;
  std::wstring systemFile;
};

TEST_F(TypeLibraryFallbackTest, AutomationWorksFromControlTlbInTheSystemDirectory) {
  PlacedTypeLibrary placed(systemFile);
  ASSERT_TRUE(placed.Placed());
  {
    Rig rig;
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(rig.Position()->GetTypeInfo(0, kEnglish, &info), S_OK);
    // The test library has an id of its own, which proves that the file was used and not the
    // Quartz library.
    EXPECT_TRUE(IsEqualGUID(ContainingLibraryId(info.Get()), kTestLibraryId));
    info.Reset();
    for (const AutomationCase& c : kAutomationCases) {
      SCOPED_TRACE(c.name);
      ExpectAutomationMatchesDirectCalls(rig, c);
    }
  }
  {
    // A new rig, because the peer of the first has recorded calls and the check for an empty
    // record would fail.
    Rig rig;
    for (const AutomationCase& c : kAutomationCases) {
      SCOPED_TRACE(c.name);
      ExpectNotImplementedWhenUnconnected(rig, c);
    }
  }
}

// A new temporary directory that is the current directory for a scope.
class ScopedCurrentDirectory {
 public:
  ScopedCurrentDirectory() {
    wchar_t temp[MAX_PATH];
    if (GetTempPathW(MAX_PATH, temp) == 0 || GetCurrentDirectoryW(MAX_PATH, previous) == 0) return;
    // GetTempPathW ends its path with a backslash, so none is added. The process id keeps test
    // processes running side by side apart.
    path = std::wstring(temp) + L"tacemo-tlb-" + std::to_wstring(GetCurrentProcessId());
    entered = CreateDirectoryW(path.c_str(), nullptr) && SetCurrentDirectoryW(path.c_str());
  }
  ~ScopedCurrentDirectory() {
    if (!entered) return;
    // Must come before the removal, as Windows does not remove a directory that is a process's
    // current one.
    SetCurrentDirectoryW(previous);
    EXPECT_NE(RemoveDirectoryW(path.c_str()), FALSE);
  }
  bool Entered() const { return entered; }
  const std::wstring& Path() const { return path; }

 private:
  wchar_t previous[MAX_PATH] = {};
  std::wstring path;
  bool entered = false;
};

TEST_F(TypeLibraryFallbackTest, AControlTlbInTheCurrentDirectoryIsNotUsed) {
  ScopedCurrentDirectory current;
  ASSERT_TRUE(current.Entered());
  // Declared after current, so the file is deleted first and the directory is empty when it is
  // removed.
  PlacedTypeLibrary planted(current.Path() + L"\\control.tlb");
  ASSERT_TRUE(planted.Placed());
  {
    // A bare file name would have found it (and, through LoadTypeLib,
    // registered it as well; hence no registration here).
    ComPtr<ITypeLib> byBareName;
    EXPECT_EQ(LoadTypeLibEx(L"control.tlb", REGKIND_NONE, &byBareName), S_OK);
  }
  Rig rig;
  const HRESULT expected = DirectLoadResult();
  ASSERT_TRUE(FAILED(expected));
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(rig.Position()->GetTypeInfo(0, kEnglish, &info), expected);
  EXPECT_EQ(info.Get(), nullptr);
  DISPID id = 0;
  // The load error comes through as it is, and is not turned into DISP_E_UNKNOWNNAME.
  EXPECT_EQ(IdOfName(rig.Position(), L"Duration", &id), expected);
  EXPECT_TRUE(rig.upstream->Calls().empty());
}

TEST_F(TypeLibraryFallbackTest, AFailedLoadIsTriedAgain) {
  Rig rig;
  const HRESULT expected = DirectLoadResult();
  ASSERT_TRUE(FAILED(expected));
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(rig.Position()->GetTypeInfo(0, kEnglish, &info), expected);
  UINT count = 0;
  // The count is 1 even though the type information cannot be loaded at this point.
  EXPECT_EQ(rig.Position()->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  double value = 0;
  // The id is given as a number, since no name can be resolved without a library. Invoke reports
  // the load error too.
  EXPECT_EQ(InvokeGet(rig.Position(), 1, DISPATCH_PROPERTYGET, &value), expected);

  // Declared after rig and info and so destroyed before them, which is why both have to let go of
  // the library by hand at the end.
  PlacedTypeLibrary placed(systemFile);
  ASSERT_TRUE(placed.Placed());
  // The same rig now succeeds, so the earlier failure was not remembered.
  EXPECT_EQ(rig.Position()->GetTypeInfo(0, kEnglish, &info), S_OK);
  EXPECT_NE(info.Get(), nullptr);
  info.Reset();
  rig.forwarder.reset();  // lets go of the file before it is removed
}

}  // namespace
}  // namespace tacemo::testing
