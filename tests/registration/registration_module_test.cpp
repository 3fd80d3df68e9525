// The built Tacemo.ax registered and unregistered by the platform's own
// regsvr32 (the 32-bit one for the 32-bit module), then found by COM in another
// process, by the platform's filter mapper and by its graph builder.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "registered_module.h"
#include "registration_support.h"
#include "support/wav_file.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}
const CLSID kFilterClass = {
    0x5b0d7c31, 0x92ae, 0x4f60, {0xa1, 0xd8, 0x3e, 0x47, 0xc9, 0xb2, 0xf0, 0x5a}};
// Where the platform's filter mapper keeps the entries of the DirectShow
// filter category.
const std::wstring kMapperEntry =
    L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
    L"{5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}";
// The filter's entry among the audio outputs (CLSID_AudioRendererCategory).
const std::wstring kAudioOutputEntry =
    L"CLSID\\{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\\Instance\\Velostra Tacemo";

// What registration_probe.exe found in its own process.
struct ProbeReport {
  DWORD exitCode = kNotRun;
  std::wstring classId;
  std::wstring pin;
  std::wstring module;
};

// Gives the text between "name=" and the end of its line, or an empty string when the field is
// absent. In "pin=In\nmodule=..." the name "pin" is found at 0, the value begins at 4 and the
// newline is at 6, so two characters, "In", are returned. With no newline the length is huge and
// substr cuts it at the end. The first match anywhere counts, so a field name must not occur
// earlier in the report.
std::wstring ReportField(const std::wstring& report, const std::wstring& name) {
  const size_t start = report.find(name + L"=");
  if (start == std::wstring::npos) return std::wstring();
  const size_t begin = start + name.size() + 1;
  return report.substr(begin, report.find(L'\n', begin) - begin);
}

ProbeReport Probe() {
  support::ScopedTempFile reportFile(L"probe-report.txt");
  ProbeReport result;
  result.exitCode = RunProgram(ExecutableDirectory() + L"registration_probe.exe",
                               L"\"" + reportFile.Path() + L"\"");
  const HANDLE file = CreateFileW(reportFile.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return result;
  std::wstring report(32768 * 4, L'\0');
  DWORD bytes = 0;
  ReadFile(file, &report[0], static_cast<DWORD>(report.size() * sizeof(wchar_t)), &bytes, nullptr);
  CloseHandle(file);
  report.resize(bytes / sizeof(wchar_t));
  result.classId = ReportField(report, L"class");
  result.pin = ReportField(report, L"pin");
  result.module = ReportField(report, L"module");
  return result;
}

// The friendly names of the platform mapper's entries for the filter that
// match an input pin of the given type at or above the merit.
std::vector<std::wstring> MapperEntries(const GUID& major, const GUID& minor, DWORD merit,
                                        BOOL outputNeeded = FALSE) {
  std::vector<std::wstring> names;
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&mapper)))) {
    // A made-up name rather than an empty list: tests that expect no entries would otherwise pass
    // when the mapper itself does not work.
    names.push_back(L"no mapper");
    return names;
  }
  // One pair of major type and subtype, hence the count of 1 in the call below. When an output is
  // asked for, the same pair is required of the output pin too.
  const GUID types[] = {major, minor};
  ComPtr<IEnumMoniker> monikers;
  // The first TRUE asks for an exact match, so an entry registered with wildcard types does not
  // count. The merit is a lower bound, and the TRUE after it demands an input pin.
  if (FAILED(mapper->EnumMatchingFilters(&monikers, 0, TRUE, merit, TRUE, 1, types, nullptr,
                                         nullptr, FALSE, outputNeeded, outputNeeded ? 1 : 0,
                                         outputNeeded ? types : nullptr, nullptr, nullptr)) ||
      !monikers) {
    names.push_back(L"no enumeration");
    return names;
  }
  ComPtr<IMoniker> moniker;
  // ReleaseAndGetAddressOf drops the previous moniker before Next overwrites the pointer; without
  // it each round would leak one.
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
    VARIANT classId, name;
    VariantInit(&classId);
    VariantInit(&name);
    // The type set before Read tells the property bag what to convert the value to, so both are
    // asked for as strings.
    classId.vt = VT_BSTR;
    name.vt = VT_BSTR;
    // The enumeration lists every matching filter on the machine; only entries with this filter's
    // class id are kept.
    if (SUCCEEDED(bag->Read(L"CLSID", &classId, nullptr)) && classId.vt == VT_BSTR &&
        GuidString(kFilterClass) == classId.bstrVal) {
      const bool named =
          SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR;
      // An entry without a readable name is still added, so a duplicate or damaged entry shows up
      // in the count.
      names.push_back(named ? name.bstrVal : L"unnamed");
    }
    // Frees the strings from the bag, which is possible here because the name has already been
    // copied into the list.
    VariantClear(&classId);
    VariantClear(&name);
  }
  return names;
}

// Every test starts and ends with no registration of the filter in either
// registry view, whatever an earlier run left.
class RegistrationModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveRegistration();
    for (REGSAM view : {kOwnView, kOtherView}) {
      ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kFilterClass), view))
          << "a registration left by another test cannot be removed";
    }
    ASSERT_NE(GetFileAttributesW(BuiltModule().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no Tacemo.ax beside the test";
  }
  void TearDown() override {
    EXPECT_EQ(Unregister(BuiltModule()), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kFilterClass)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kMapperEntry));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAudioOutputEntry));
    RemoveRegistration();
  }

  static void RemoveRegistration() {
    for (REGSAM view : {kOwnView, kOtherView}) {
      ForceRemoveKey(HKEY_CLASSES_ROOT, ClassKeyPath(kFilterClass), view);
      ForceRemoveKey(HKEY_CLASSES_ROOT, kMapperEntry, view);
      ForceRemoveKey(HKEY_CLASSES_ROOT, kAudioOutputEntry, view);
    }
  }

  // The server keys of the filter in this architecture's view, naming the module.
  static void ExpectServerKeys(const std::wstring& module) {
    const std::wstring classKey = ClassKeyPath(kFilterClass);
    std::wstring text;
    // A null value name reads the key's default value, where COM keeps the class name and, under
    // InprocServer32, the module path.
    EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, classKey, nullptr, &text));
    EXPECT_EQ(text, L"Velostra Tacemo");
    // ReadString clears the text first, so a failed read cannot leave the previous value to
    // satisfy the next comparison.
    EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, &text));
    EXPECT_EQ(text, module);
    EXPECT_TRUE(
        ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", &text));
    EXPECT_EQ(text, L"Both");
    EXPECT_THAT(SubkeyNames(HKEY_CLASSES_ROOT, classKey), ElementsAre(L"InprocServer32"));
    // Only in the view of the module's own architecture.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey, kOtherView));
  }

  // Another process creates the filter through the registry, from that file.
  static void ExpectCreatedFrom(const std::wstring& module) {
    const ProbeReport created = Probe();
    EXPECT_EQ(created.exitCode, 0u);
    EXPECT_EQ(created.classId, GuidString(kFilterClass));
    EXPECT_EQ(created.pin, L"In");
    // Compared as exact text, so another copy of the module, or the same file under a shortened
    // path, fails.
    EXPECT_EQ(created.module, module);
  }

  // The file itself serves the filter, loaded by path as COM would load it.
  static void ExpectLoadsFrom(const std::wstring& module) {
    const HMODULE loaded = LoadLibraryW(module.c_str());
    ASSERT_NE(loaded, nullptr) << GetLastError();
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    // The step through void (*)() avoids the warning some compilers give for casting FARPROC
    // straight to an unrelated function type.
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(loaded, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    {
      // The inner scope releases the filter and its factory before FreeLibrary. Their Release
      // methods lie in the module, so calling them after the unload would crash.
      ComPtr<IClassFactory> factory;
      ASSERT_EQ(getClassObject(kFilterClass, IID_PPV_ARGS(&factory)), S_OK);
      ComPtr<IBaseFilter> filter;
      EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
    }
    FreeLibrary(loaded);
  }

  // Built before SetUp and destroyed after TearDown, so COM outlives every interface pointer local
  // to a test body.
  ScopedCoInit com{COINIT_MULTITHREADED};
};

// Where the module file lies when regsvr32 registers it.
struct LocationCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const wchar_t* directory;  // below the test's temp path; null: the build directory
  size_t minimumPathChars;   // nested directories make the path at least this long
  bool outsideAnsi;          // the directory has characters the ANSI code page lacks
  // COM under Wine finds no server whose path is beyond MAX_PATH
  // (REGDB_E_CLASSNOTREG); such a file is then loaded by path instead.
  bool comLoadsIt;
};

// googletest finds this by argument lookup and prints the case by name; otherwise it would dump
// the bytes of the struct.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationLocationTest : public RegistrationModuleTest,
                                 public ::testing::WithParamInterface<LocationCase> {
 protected:
  void SetUp() override {
    RegistrationModuleTest::SetUp();
    const LocationCase& c = GetParam();
    if (!c.directory) {
      module = BuiltModule();
      return;
    }
    std::wstring directory = support::TempPath(c.directory);
    ASSERT_TRUE(MakeDirectory(directory));
    for (int level = 0; directory.size() < c.minimumPathChars; ++level) {
      directory += L"\\level-" + std::to_wstring(level) + L"-" + std::wstring(50, L'x');
      ASSERT_TRUE(MakeDirectory(directory));
    }
    module = directory + L"\\Tacemo.ax";
    ASSERT_TRUE(CopyFileW(BuiltModule().c_str(), module.c_str(), FALSE)) << GetLastError();
    copied = true;
  }

  void TearDown() override {
    // Comes before the base class and the deletion, because regsvr32 has to load the file in order
    // to unregister it.
    EXPECT_EQ(Unregister(module), 0u);
    RegistrationModuleTest::TearDown();
    if (!copied) return;
    // Windows refuses to delete a loaded module, so this also shows that no process still holds
    // the copy.
    EXPECT_TRUE(DeleteFileW(module.c_str())) << GetLastError();
    // Innermost first, since RemoveDirectoryW removes only empty directories.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
      RemoveDirectoryW(it->c_str());
    }
  }

  // Records just the directories it created itself, in order from the outermost. One that already
  // exists counts as a failure and is not recorded, so TearDown leaves it alone.
  bool MakeDirectory(const std::wstring& directory) {
    if (!CreateDirectoryW(directory.c_str(), nullptr)) return false;
    directories.push_back(directory);
    return true;
  }

  std::wstring module;
  bool copied = false;
  std::vector<std::wstring> directories;
};

TEST_P(RegistrationLocationTest, RegsvrRegistersTheFullPathAndAnotherProcessCreatesTheFilter) {
  const LocationCase& c = GetParam();
  ASSERT_GE(module.size(), c.minimumPathChars);
  if (c.outsideAnsi) {
    // Set to TRUE when a character has no equivalent and is replaced. Without such a loss, a
    // module that registers an ANSI path would pass this case unnoticed.
    BOOL lossy = FALSE;
    char narrow[MAX_PATH * 4];
    WideCharToMultiByte(CP_ACP, 0, module.c_str(), -1, narrow, sizeof(narrow), nullptr, &lossy);
    ASSERT_TRUE(lossy) << "the ANSI code page " << GetACP() << " holds the whole path";
  }
  // The baseline: COM must not find the class yet, or the creation below would prove nothing about
  // this registration. The probe returns the HRESULT as its exit code, hence the cast.
  ASSERT_EQ(Probe().exitCode, static_cast<DWORD>(REGDB_E_CLASSNOTREG));

  ASSERT_EQ(Register(module), 0u);
  ExpectServerKeys(module);
  if (c.comLoadsIt) {
    ExpectCreatedFrom(module);
  } else {
    ExpectLoadsFrom(module);
  }

  ASSERT_EQ(Unregister(module), 0u);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kFilterClass)));
  // Asks COM again from a fresh process, so the check does not rest on the missing keys alone.
  EXPECT_EQ(Probe().exitCode, static_cast<DWORD>(REGDB_E_CLASSNOTREG));
}

INSTANTIATE_TEST_SUITE_P(Locations, RegistrationLocationTest,
                         ::testing::Values(LocationCase{"BuildDirectory", nullptr, 0, false, true},
                                           // "Тацемо-静音"
                                           LocationCase{"NonAnsiDirectory",
                                                        L"\x0422\x0430\x0446\x0435\x043C\x043E-"
                                                        L"\x9759\x97F3",
                                                        0, true, true},
                                           LocationCase{"BeyondMaxPath", L"long", 300, false,
                                                        false}),
                         [](const ::testing::TestParamInfo<LocationCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RegistrationModuleTest, TheFilterMapperListsTheFilterOnceForPcmInput) {
  ASSERT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0), IsEmpty());
  EXPECT_EQ(Register(BuiltModule()), 0u);
  EXPECT_EQ(Register(BuiltModule()), 0u);  // replaces the first entry

  // Also the entry among the audio outputs, at MERIT_DO_NOT_USE, below what
  // the graph builder takes (audio_output_test.cpp).
  EXPECT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0),
              ElementsAre(L"Velostra Tacemo", L"Velostra Tacemo"));
  EXPECT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MERIT_DO_NOT_USE + 1),
              ElementsAre(L"Velostra Tacemo"));
  // Merit exactly MERIT_NORMAL.
  EXPECT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MERIT_NORMAL),
              ElementsAre(L"Velostra Tacemo"));
  EXPECT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MERIT_NORMAL + 1), IsEmpty());
  // One input pin, for PCM audio only, and no output.
  EXPECT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, 0), IsEmpty());
  EXPECT_THAT(MapperEntries(MEDIATYPE_Video, MEDIASUBTYPE_PCM, 0), IsEmpty());
  EXPECT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0, TRUE), IsEmpty());
  ExpectServerKeys(BuiltModule());

  EXPECT_EQ(Unregister(BuiltModule()), 0u);
  EXPECT_THAT(MapperEntries(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0), IsEmpty());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kMapperEntry));
}

TEST_F(RegistrationModuleTest, UnregisteringRemovesEverySubkeyAndSucceedsTwice) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  const std::wstring classKey = ClassKeyPath(kFilterClass);
  // Creating a path also creates the keys between, so these add nested levels below the class key.
  // A plain RegDeleteKey fails on a key with subkeys, so unregistering has to work down the whole
  // tree.
  for (const wchar_t* added :
       {L"\\InprocServer32\\Extra\\Deeper", L"\\Foreign\\One\\Two\\Three", L"\\Instance"}) {
    ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT, classKey + added, L"other software"),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(Unregister(BuiltModule()), 0u);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kMapperEntry));
  EXPECT_EQ(Unregister(BuiltModule()), 0u);  // nothing left: still a success
}

// With no audio device, nothing renders PCM until the filter is registered;
// then the graph builder picks it by itself and the graph plays to the end.
TEST_F(RegistrationModuleTest, TheGraphBuilderRendersAPcmFileIntoTheFilter) {
  support::ScopedTempFile wav(L"registration-render.wav");
  ASSERT_EQ(support::WritePcmWav(wav.Path(), 44100, 2, 16, 500), S_OK);
  {
    ComPtr<IGraphBuilder> unregistered;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(&unregistered)),
              S_OK);
    const HRESULT result = unregistered->RenderFile(wav.Path().c_str(), nullptr);
    ASSERT_TRUE(FAILED(result)) << std::hex << result;
  }
  ASSERT_EQ(Register(BuiltModule()), 0u);

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
      S_OK);
  ASSERT_EQ(graph->RenderFile(wav.Path().c_str(), nullptr), S_OK);

  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
  ComPtr<IBaseFilter> filter, renderer;
  while (filters->Next(1, filter.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    CLSID classId = GUID_NULL;
    if (SUCCEEDED(filter->GetClassID(&classId)) && IsEqualCLSID(classId, kFilterClass)) {
      EXPECT_FALSE(renderer) << "two of the filter in the graph";
      renderer = filter;
    }
  }
  ASSERT_TRUE(renderer) << "the graph does not end in Velostra Tacemo";
  FILTER_INFO info = {};
  ASSERT_EQ(renderer->QueryFilterInfo(&info), S_OK);
  if (info.pGraph) info.pGraph->Release();
  EXPECT_STREQ(info.achName, L"Velostra Tacemo");
  ComPtr<IPin> input, upstream;
  ASSERT_EQ(renderer->FindPin(L"In", &input), S_OK);
  ASSERT_EQ(input->ConnectedTo(&upstream), S_OK);
  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(input->ConnectionMediaType(&type), S_OK);
  EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM));
  FreeMediaTypeFields(&type);

  ASSERT_NO_FATAL_FAILURE(RunToCompletion(graph.Get()));
}

}  // namespace
}  // namespace tacemo::testing
