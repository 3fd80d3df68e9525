// The built Tacemo.ax standing in for the platform's audio renderers, as an
// application that asks for them by class id or by name finds it: turned on
// and off with the platform's regsvr32 in this process's registry view, and
// what it replaced put back byte for byte.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/audio_outputs.h"
#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "registered_module.h"
#include "registration_support.h"
#include "support/wav_file.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {

using support::PcmDataBytes;
using support::ScopedTempFile;
using support::WritePcmWav;

namespace {

using Microsoft::WRL::ComPtr;

const wchar_t kPlatformName[] = L"Default DirectSound Device";
const std::wstring kStateKey = L"Software\\Velostra";
const std::wstring kMachineClasses = L"Software\\Classes\\";
// Where the user's stand-in keeps what it replaced (this bitness's).
#ifdef _WIN64
const std::wstring kUserStateKey = L"Software\\Velostra\\Tacemo\\StandIn\\x64";
#else
const std::wstring kUserStateKey = L"Software\\Velostra\\Tacemo\\StandIn\\x86";
#endif

std::wstring TreatAsKey(const CLSID& classId) {
  return kMachineClasses + ClassKeyPath(classId) + L"\\TreatAs";
}
const std::wstring kPlatformEntry =
    kMachineClasses + ClassKeyPath(CLSID_AudioRendererCategory) + L"\\Instance\\" + kPlatformName;

struct PlatformClass {
  const char* name;
  const CLSID* classId;
};

const PlatformClass kPlatformClasses[] = {{"DSoundRender", &CLSID_DSoundRender},
                                          {"AudioRender", &CLSID_AudioRender}};

void PrintTo(const PlatformClass& c, std::ostream* os) { *os << c.name; }

// What `reg export` writes for a key ("HKLM\\..." or "HKCU\\...") in one view;
// "absent" when there is none.
std::string ExportKey(const std::wstring& key, REGSAM view) {
  wchar_t folder[MAX_PATH] = L"";
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"tacemo-stand-in-export.reg";
  DeleteFileW(file.c_str());
  const wchar_t* viewOption = view == KEY_WOW64_64KEY ? L" /reg:64" : L" /reg:32";
  const DWORD code = RunProgram(SystemProgram(L"reg.exe"),
                                L"export \"" + key + L"\" \"" + file + L"\" /y" + viewOption);
  if (code != 0) return "absent";
  std::string bytes;
  HANDLE in =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return "unreadable";
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(in, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(in);
  DeleteFileW(file.c_str());
  return bytes;
}

std::string Export(const std::wstring& machineKey, REGSAM view) {
  return ExportKey(L"HKLM\\" + machineKey, view);
}

// Every key that turning the stand-in on touches, in both views.
std::vector<std::string> Snapshot() {
  std::vector<std::string> keys;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    for (const PlatformClass& c : kPlatformClasses) {
      keys.push_back(Export(kMachineClasses + ClassKeyPath(*c.classId), view));
    }
    keys.push_back(Export(kMachineClasses + ClassKeyPath(CLSID_AudioRendererCategory), view));
    keys.push_back(Export(kStateKey, view));
  }
  return keys;
}

// The same for the user's stand-in: the user's classes whole (they may lack
// even their CLSID key, which on creates) and the user's state, both views.
std::vector<std::string> UserSnapshot() {
  std::vector<std::string> keys;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    keys.push_back(ExportKey(L"HKCU\\Software\\Classes", view));
    keys.push_back(ExportKey(L"HKCU\\" + kStateKey, view));
  }
  return keys;
}

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
      S_OK);
  return graph;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  if (FAILED(filter->EnumPins(&pins))) return pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return nullptr;
}

// A hand-built client's graph: the application's own renderer, a file
// source, and the connection between them, which the graph completes with
// the platform's parser; then run to EC_COMPLETE.
void PlayThrough(IBaseFilter* renderer) {
  ScopedTempFile wav(L"stand-in-play.wav");
  ASSERT_EQ(WritePcmWav(wav.Path(), 44100, 2, 16, 500), S_OK);
  ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->AddFilter(renderer, L"Audio Renderer"), S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(wav.Path().c_str(), L"Source", &source), S_OK);
  ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> in = FirstPin(renderer, PINDIR_INPUT);
  ASSERT_TRUE(out && in);
  ASSERT_EQ(graph->Connect(out.Get(), in.Get()), S_OK);
  ASSERT_NO_FATAL_FAILURE(RunToCompletion(graph.Get()));

  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(renderer->QueryInterface(IID_PPV_ARGS(&stats)), S_OK);
  TACEMO_RENDERER_STATS figures = {};
  figures.size = sizeof(figures);
  ASSERT_EQ(stats->GetStats(&figures), S_OK);
  EXPECT_EQ(figures.bytesConsumed, PcmDataBytes(44100, 2, 16, 500));
  EXPECT_EQ(figures.completeCount, 1u);
}

CLSID ClassOf(IBaseFilter* filter) {
  CLSID classId = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  return classId;
}

// The first audio output of that name, bound; null when there is none or it
// does not bind (the platform's, with no device).
ComPtr<IBaseFilter> BindByName(const wchar_t* wanted) {
  ComPtr<IBaseFilter> filter;
  std::vector<AudioOutput> outputs;
  EXPECT_EQ(ListAudioOutputs(&outputs), S_OK);
  for (const AudioOutput& output : outputs) {
    if (output.name != wanted) continue;
    output.moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter));
    return filter;
  }
  return filter;
}

// The module's DllInstall called in this process, for its HRESULT.
class LoadedModule {
 public:
  LoadedModule() : module(LoadLibraryW(BuiltModule().c_str())) {}
  ~LoadedModule() {
    if (module) FreeLibrary(module);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  HRESULT Install(BOOL install, const wchar_t* commandLine) {
    using InstallFunction = HRESULT(STDAPICALLTYPE*)(BOOL, PCWSTR);
    if (!module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto* function = reinterpret_cast<InstallFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllInstall")));
    if (!function) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return function(install, commandLine);
  }

 private:
  HMODULE module;
};

// Every test starts and ends with the stand-in off, the module unregistered
// and no TreatAs of a test's own on the platform's classes.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com.Result(), S_OK);
    RemoveEverything();
    ASSERT_NE(GetFileAttributesW(BuiltModule().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no Tacemo.ax beside the test";
    for (const PlatformClass& c : kPlatformClasses) {
      ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, TreatAsKey(*c.classId))) << c.name;
    }
  }
  void TearDown() override { RemoveEverything(); }
  static void RemoveEverything() {
    SwitchStandIn(BuiltModule(), false);
    SwitchUserStandIn(BuiltModule(), false);
    Unregister(BuiltModule());
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const PlatformClass& c : kPlatformClasses) {
        ForceRemoveKey(root, TreatAsKey(*c.classId));
      }
      ForceRemoveKey(root, kPlatformEntry);
      ForceRemoveKey(root, kStateKey);
    }
  }

  ScopedCoInit com{COINIT_MULTITHREADED};
};

class StandInClassTest : public StandInTest, public ::testing::WithParamInterface<PlatformClass> {};

TEST_P(StandInClassTest, APlatformClassIdCreatesTheStandInOnlyWhileOn) {
  const CLSID& platform = *GetParam().classId;
  ASSERT_EQ(Register(BuiltModule()), 0u);
  ComPtr<IBaseFilter> filter;
  // Off: what the platform gives without a device, never the stand-in.
  const HRESULT off =
      CoCreateInstance(platform, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
  if (SUCCEEDED(off)) {
    EXPECT_FALSE(IsEqualCLSID(ClassOf(filter.Get()), CLSID_VelostraTacemoStandIn));
  }
  EXPECT_NE(off, REGDB_E_CLASSNOTREG);
  filter.Reset();

  ASSERT_EQ(SwitchStandIn(BuiltModule(), true), 0u);
  ASSERT_EQ(CoCreateInstance(platform, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK);
  // What an application can still tell: the class is the stand-in's own.
  EXPECT_TRUE(IsEqualCLSID(ClassOf(filter.Get()), CLSID_VelostraTacemoStandIn));
  ASSERT_NO_FATAL_FAILURE(PlayThrough(filter.Get()));
  filter.Reset();

  ASSERT_EQ(SwitchStandIn(BuiltModule(), false), 0u);
  const HRESULT again =
      CoCreateInstance(platform, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
  EXPECT_EQ(again, off);
}

INSTANTIATE_TEST_SUITE_P(Classes, StandInClassTest, ::testing::ValuesIn(kPlatformClasses),
                         [](const ::testing::TestParamInfo<PlatformClass>& info) {
                           return info.param.name;
                         });

TEST_F(StandInTest, ThePlatformsNameBindsTheStandInWhileOn) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  ComPtr<IBaseFilter> off = BindByName(kPlatformName);
  if (off) {
    EXPECT_FALSE(IsEqualCLSID(ClassOf(off.Get()), CLSID_VelostraTacemoStandIn));
  }
  off.Reset();

  ASSERT_EQ(SwitchStandIn(BuiltModule(), true), 0u);
  ASSERT_EQ(SwitchStandIn(BuiltModule(), true), 0u);  // on again: still one entry, same state
  ComPtr<IBaseFilter> chosen = BindByName(kPlatformName);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(IsEqualCLSID(ClassOf(chosen.Get()), CLSID_VelostraTacemoStandIn));
  ASSERT_NO_FATAL_FAILURE(PlayThrough(chosen.Get()));
}

// The platform's renderers register rendered input pins; a client asking the
// mapper for renderers of PCM finds the stand-in among them.
TEST_F(StandInTest, TheMapperListsTheStandInAmongRenderersOfPcm) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)),
      S_OK);
  const GUID types[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  ComPtr<IEnumMoniker> monikers;
  ASSERT_EQ(
      mapper->EnumMatchingFilters(&monikers, 0, FALSE, MERIT_DO_NOT_USE, TRUE, 1, types, nullptr,
                                  nullptr, TRUE, FALSE, 0, nullptr, nullptr, nullptr),
      S_OK);
  bool found = false;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
    VARIANT id;
    VariantInit(&id);
    if (SUCCEEDED(bag->Read(L"CLSID", &id, nullptr)) && id.vt == VT_BSTR &&
        std::wstring(id.bstrVal) == GuidString(CLSID_VelostraTacemoStandIn)) {
      found = true;
    }
    VariantClear(&id);
  }
  EXPECT_TRUE(found);
}

// What on replaced, off puts back: a foreign TreatAs and a foreign entry
// under the platform's name included. The other view is never touched.
struct RoundTripCase {
  const char* name;
  bool foreignTreatAs;
  bool foreignEntry;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class StandInRoundTripTest : public StandInTest,
                             public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(StandInRoundTripTest, OnThenOffLeavesTheRegistryAsItWas) {
  const RoundTripCase& c = GetParam();
  ASSERT_EQ(Register(BuiltModule()), 0u);
  if (c.foreignTreatAs) {
    ASSERT_EQ(CreateKeyWithValue(HKEY_LOCAL_MACHINE, TreatAsKey(CLSID_DSoundRender)),
              ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TreatAsKey(CLSID_DSoundRender).c_str(), 0,
                            KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const std::wstring foreign = GuidString(kTestClassA);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(foreign.c_str()),
                   static_cast<DWORD>((foreign.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (c.foreignEntry) {
    ASSERT_EQ(CreateKeyWithValue(HKEY_LOCAL_MACHINE, kPlatformEntry, L"another program"),
              ERROR_SUCCESS);
  }
  const std::vector<std::string> before = Snapshot();

  ASSERT_EQ(SwitchStandIn(BuiltModule(), true), 0u);
  std::wstring treatAs;
  ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, TreatAsKey(CLSID_DSoundRender), nullptr, &treatAs));
  EXPECT_EQ(treatAs, GuidString(CLSID_VelostraTacemoStandIn));
  const std::vector<std::string> on = Snapshot();
  // The other view's keys, unchanged while on.
  const size_t half = before.size() / 2;
  const size_t other = kOwnView == KEY_WOW64_64KEY ? half : 0;
  const size_t own = other == 0 ? half : 0;
  for (size_t i = 0; i < half; ++i) {
    EXPECT_EQ(on[other + i], before[other + i]) << "the other view's key " << i;
  }
  EXPECT_NE(on[own], before[own]) << "no TreatAs in this view";

  ASSERT_EQ(SwitchStandIn(BuiltModule(), false), 0u);
  const std::vector<std::string> after = Snapshot();
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i], before[i]) << "key " << i;
  }
  EXPECT_EQ(SwitchStandIn(BuiltModule(), false), 0u);  // off again: nothing to do
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInRoundTripTest,
    ::testing::Values(RoundTripCase{"NothingBefore", false, false},
                      RoundTripCase{"ForeignTreatAs", true, false},
                      RoundTripCase{"ForeignEntryUnderThePlatformsName", false, true}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST_F(StandInTest, UnregisteringTheModuleTurnsTheStandInOffFirst) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  ASSERT_EQ(SwitchStandIn(BuiltModule(), true), 0u);
  ASSERT_EQ(Unregister(BuiltModule()), 0u);
  for (const PlatformClass& c : kPlatformClasses) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, TreatAsKey(*c.classId)));
    ComPtr<IBaseFilter> filter;
    EXPECT_NE(CoCreateInstance(*c.classId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
              REGDB_E_CLASSNOTREG);
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kPlatformEntry));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kStateKey));
}

TEST_F(StandInTest, DllInstallRefusesWhatItCannotDoAndLeavesNothingHalfWritten) {
  LoadedModule module;
  EXPECT_EQ(module.Install(TRUE, nullptr), E_INVALIDARG);
  EXPECT_EQ(module.Install(TRUE, L"everything"), E_INVALIDARG);
  // Not registered: a TreatAs would name a class that is not there.
  EXPECT_EQ(module.Install(TRUE, L"standin"), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, TreatAsKey(CLSID_DSoundRender)));
  EXPECT_EQ(module.Install(FALSE, L"standin"), S_FALSE);  // not on

  // The second class's TreatAs can be read, not written: the first one's,
  // written already, is taken back.
  ASSERT_EQ(Register(BuiltModule()), 0u);
  ASSERT_EQ(CreateKeyWithValue(HKEY_LOCAL_MACHINE, TreatAsKey(CLSID_AudioRender)), ERROR_SUCCESS);
  ASSERT_EQ(SetKeyAccess(HKEY_LOCAL_MACHINE, TreatAsKey(CLSID_AudioRender), L"D:P(A;;KR;;;WD)"),
            ERROR_SUCCESS);
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(module.Install(TRUE, L"StandIn"), E_ACCESSDENIED);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, TreatAsKey(CLSID_DSoundRender)));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kStateKey));
}

// The user's form writes the same under HKCU\Software\Classes and never
// touches the machine's keys. Wine 8.0 reads no per-user COM keys, so a
// creation through it is not tried here: only what it writes and puts back.
class StandInUserTest : public StandInTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(StandInUserTest, OnThenOffForTheUserLeavesBothRootsAsTheyWere) {
  const RoundTripCase& c = GetParam();
  ASSERT_EQ(Register(BuiltModule()), 0u);
  if (c.foreignTreatAs) {
    ASSERT_EQ(CreateKeyWithValue(HKEY_CURRENT_USER, TreatAsKey(CLSID_DSoundRender),
                                 GuidString(kTestClassA).c_str()),
              ERROR_SUCCESS);
  }
  if (c.foreignEntry) {
    ASSERT_EQ(CreateKeyWithValue(HKEY_CURRENT_USER, kPlatformEntry, L"another program"),
              ERROR_SUCCESS);
  }
  const std::vector<std::string> machine = Snapshot();
  const std::vector<std::string> before = UserSnapshot();

  ASSERT_EQ(SwitchUserStandIn(BuiltModule(), true), 0u);
  for (const PlatformClass& cls : kPlatformClasses) {
    SCOPED_TRACE(cls.name);
    std::wstring treatAs;
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, TreatAsKey(*cls.classId), nullptr, &treatAs));
    EXPECT_EQ(treatAs, GuidString(CLSID_VelostraTacemoStandIn));
  }
  std::wstring boundTo;
  ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, kPlatformEntry, L"CLSID", &boundTo));
  EXPECT_EQ(boundTo, GuidString(CLSID_VelostraTacemoStandIn));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kUserStateKey));
  EXPECT_EQ(Snapshot(), machine) << "the user's on wrote the machine's keys";
  ASSERT_EQ(SwitchUserStandIn(BuiltModule(), true), 0u);  // on again keeps the first state

  ASSERT_EQ(SwitchUserStandIn(BuiltModule(), false), 0u);
  const std::vector<std::string> after = UserSnapshot();
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i], before[i]) << "user key " << i;
  }
  EXPECT_EQ(Snapshot(), machine);
  EXPECT_EQ(SwitchUserStandIn(BuiltModule(), false), 0u);  // off again: nothing to do
  EXPECT_EQ(UserSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInUserTest,
    ::testing::Values(RoundTripCase{"NothingBefore", false, false},
                      RoundTripCase{"ForeignTreatAs", true, false},
                      RoundTripCase{"ForeignEntryUnderThePlatformsName", false, true}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// The machine's and the user's are apart: each off leaves the other on.
TEST_F(StandInTest, TheMachinesAndTheUsersStandInsAreApart) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  const std::vector<std::string> machine = Snapshot();
  const std::vector<std::string> user = UserSnapshot();
  ASSERT_EQ(SwitchStandIn(BuiltModule(), true), 0u);
  ASSERT_EQ(SwitchUserStandIn(BuiltModule(), true), 0u);
  ASSERT_EQ(SwitchStandIn(BuiltModule(), false), 0u);
  EXPECT_EQ(Snapshot(), machine);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TreatAsKey(CLSID_DSoundRender)));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kUserStateKey));
  ASSERT_EQ(SwitchUserStandIn(BuiltModule(), false), 0u);
  EXPECT_EQ(UserSnapshot(), user);
}

TEST_F(StandInTest, UnregisteringTheModuleTurnsTheUsersStandInOffToo) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  const std::vector<std::string> user = UserSnapshot();
  ASSERT_EQ(SwitchUserStandIn(BuiltModule(), true), 0u);
  ASSERT_EQ(Unregister(BuiltModule()), 0u);
  for (const PlatformClass& c : kPlatformClasses) {
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, TreatAsKey(*c.classId))) << c.name;
  }
  EXPECT_EQ(UserSnapshot(), user);
}

// Only "standin" and "standin user", in any case and spacing; any other word
// refuses the whole line before anything is written.
TEST_F(StandInTest, DllInstallTakesStandinAndStandinUserOnly) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  LoadedModule module;
  const std::vector<std::string> machine = Snapshot();
  const std::vector<std::string> user = UserSnapshot();
  for (const wchar_t* line :
       {L"", L"user", L"standinuser", L"standin user extra", L"standin machine", L"user standin",
        L"standin,user", L"standin users"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(line)));
    EXPECT_EQ(module.Install(TRUE, line), E_INVALIDARG);
    EXPECT_EQ(module.Install(FALSE, line), E_INVALIDARG);
  }
  EXPECT_EQ(Snapshot(), machine);
  EXPECT_EQ(UserSnapshot(), user);

  EXPECT_EQ(module.Install(TRUE, L"  StandIn\tUSER "), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kUserStateKey));
  EXPECT_EQ(Snapshot(), machine);
  EXPECT_EQ(module.Install(FALSE, L"standin user"), S_OK);
  EXPECT_EQ(UserSnapshot(), user);
}

}  // namespace
}  // namespace tacemo::testing
