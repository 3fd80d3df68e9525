// The registration walk (DllRegisterServer, DllUnregisterServer and the
// filters' IAMovieSetup) against recording doubles of the filter mapper, and
// against the platform's own mappers for classes that only these tests use.
#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/recording_mapper.h"
#include "doubles/test_com.h"
#include "module/class_factory.h"
#include "module/module_registration.h"
#include "registration/filter_registration.h"
#include "registration/server_keys.h"
#include "registration_support.h"
#include "renderer/silent_audio_renderer.h"
#include "renderer/stand_in_audio_renderer.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr wchar_t kPath[] = L"C:\\Program Files\\Velostra\\Tacemo.ax";
// 0x80070002. The registration code turns this answer into success wherever these tests let a
// mapper give it, so it never appears as an expected result.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// What CoCreateInstance answers for a class that is not registered; here it plays a system without
// the mapper in question.
constexpr HRESULT kNoClass = REGDB_E_CLASSNOTREG;

// {0D4E5F60-1A2B-4C3D-8E9F-A0B1C2D3E4F5}: a filter that the pins below connect to.
const CLSID kPeerFilter = {
    0x0d4e5f60, 0x1a2b, 0x4c3d, {0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};

// Two filters of two pins each and a class without filter data between them.
const REGPINTYPES kLeftTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                  {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const REGPINTYPES kRightTypes[] = {{&MEDIATYPE_Stream, nullptr}};
// Left has all flags off, a peer filter and pin, and two types; Right has all flags on, no peer,
// and a type without a subtype. Between them each optional pointer is passed once set and once
// null.
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(L"Left"), FALSE, FALSE, FALSE, FALSE, &kPeerFilter,
     const_cast<LPWSTR>(L"Out"), 2, kLeftTypes},
    {const_cast<LPWSTR>(L"Right"), TRUE, TRUE, TRUE, TRUE, nullptr, nullptr, 1, kRightTypes},
};
const FilterSetupInfo kSetupA = {&kTestClassA, L"Tacemo Test A", MERIT_DO_NOT_USE, 2, kPins};
const FilterSetupInfo kSetupC = {&kTestClassC, L"Tacemo Test C", MERIT_UNLIKELY, 2, kPins};
// B's null setup, between two filters, shows that the mapper part steps over such a row and goes
// on: the call summaries run from A straight to C, while B still gets its server keys.
const ClassEntry kRows[] = {
    {L"Tacemo Test A", &kTestClassA, nullptr, nullptr, &kSetupA},
    {L"Tacemo Test B", &kTestClassB, nullptr, nullptr, nullptr},
    {L"Tacemo Test C", &kTestClassC, nullptr, nullptr, &kSetupC},
};
const ClassTable kTable = {kRows, 3};

// A GUID as the mapper doubles log it, so that expectations name it.
std::wstring G(const GUID& guid) { return GuidString(guid); }

// A short name for the classes in these tests, for the call summaries.
std::wstring Label(const CLSID& classId) {
  // A class outside these four keeps its full GUID, so a call for an unforeseen class still shows
  // up in a summary instead of passing for a known one.
  if (IsEqualCLSID(classId, kTestClassA)) return L"A";
  if (IsEqualCLSID(classId, kTestClassB)) return L"B";
  if (IsEqualCLSID(classId, kTestClassC)) return L"C";
  if (IsEqualCLSID(classId, CLSID_VelostraTacemo)) return L"Tacemo";
  return GuidString(classId);
}

// What the mapper factory offers to the running test, and what it was asked.
struct MapperWorld {
  HRESULT mapper2Creation = S_OK;  // a failure: the system has no IFilterMapper2
  HRESULT mapperCreation = S_OK;
  // Both doubles below are given this member's address, so it is declared before them and
  // destroyed after them. For the same reason a MapperWorld must not be copied: the copy would
  // share doubles that were given the first one's log.
  MapperLog log;
  ComPtr<RecordingMapper2> mapper2 = MakeDouble<RecordingMapper2>(&log);
  ComPtr<RecordingMapper> mapper = MakeDouble<RecordingMapper>(&log);
  // Requests in the order they were made. An entry is added before the configured failure is
  // returned, so a failed attempt is listed too: a fallback reads FilterMapper2, FilterMapper.
  std::vector<std::wstring> creations;
  std::vector<APTTYPE> apartments;  // the creating thread's, per creation
};

// The factory signature has no room for a context argument, so CreateRecordingMapper reaches the
// test's data through this pointer. It is set only between SetUp and TearDown, and the factory
// dereferences it without a check.
MapperWorld* world = nullptr;  // the running test's

// Takes the place of CoCreateInstance in the code under test. It records the request and the
// calling thread's apartment, then returns either the failure the test configured or the test's
// own double. Class and interface have to match as a pair: CLSID_FilterMapper2 asked for as
// IFilterMapper is recorded as unexpected and gets E_NOINTERFACE.
HRESULT CreateRecordingMapper(REFCLSID classId, REFIID iid, void** out) {
  *out = nullptr;
  APTTYPE apartment = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier;
  // The call fails on a thread that has no apartment. APTTYPE_CURRENT is then recorded, a value
  // that matches none of the apartments the tests expect, so a mapper created without COM is
  // noticed.
  if (FAILED(CoGetApartmentType(&apartment, &qualifier))) apartment = APTTYPE_CURRENT;
  world->apartments.push_back(apartment);
  if (IsEqualCLSID(classId, CLSID_FilterMapper2) && IsEqualIID(iid, IID_IFilterMapper2)) {
    world->creations.push_back(L"FilterMapper2");
    if (FAILED(world->mapper2Creation)) return world->mapper2Creation;
    // CopyTo adds a reference that the caller has to release; TearDown counts on it.
    return world->mapper2.CopyTo(reinterpret_cast<IFilterMapper2**>(out));
  }
  if (IsEqualCLSID(classId, CLSID_FilterMapper) && IsEqualIID(iid, IID_IFilterMapper)) {
    world->creations.push_back(L"FilterMapper");
    if (FAILED(world->mapperCreation)) return world->mapperCreation;
    return world->mapper.CopyTo(reinterpret_cast<IFilterMapper**>(out));
  }
  world->creations.push_back(L"unexpected " + GuidString(classId) + L" " + GuidString(iid));
  return E_NOINTERFACE;
}

// Each test starts and ends with no keys of its classes and gets its mappers
// back with no reference held.
class RegistrationMapperTest : public ::testing::Test {
 protected:
  // Keys are removed first because a run that was cut short may have left some. The
  // serverKeyPresent hook lets the log note, while a mapper is being called, whether the class's
  // server key exists; that is how the tests see the order of keys and mapper calls.
  void SetUp() override {
    RemoveKeys();
    mappers.log.label = Label;
    mappers.log.serverKeyPresent = HasServerKey;
    world = &mappers;
  }
  // The one reference left must be the fixture's own: a higher count means the code under test
  // kept a mapper, a lower one that it released too often. The checks are non-fatal, so the keys
  // are removed even when one of them fails.
  void TearDown() override {
    world = nullptr;
    EXPECT_EQ(mappers.mapper2->RefCount(), 1);
    EXPECT_EQ(mappers.mapper->RefCount(), 1);
    EXPECT_THAT(mappers.log.calls,
                ::testing::Not(::testing::Contains(::testing::HasSubstr(L"unexpected"))));
    RemoveKeys();
  }

  static void RemoveKeys() {
    for (const CLSID* classId : {&kTestClassA, &kTestClassB, &kTestClassC, &CLSID_VelostraTacemo,
                                 &CLSID_StandInAudioRenderer}) {
      ForceRemoveKey(HKEY_CLASSES_ROOT, ClassKeyPath(*classId));
    }
  }
  // Looks for the server key, not the class key: when B's class key is locked, it exists while its
  // InprocServer32 does not.
  static bool HasServerKey(const CLSID& classId) {
    return KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(classId) + L"\\InprocServer32");
  }

  MapperWorld mappers;
};

// The shipped filter's values reach the mapper unchanged.
const std::wstring kShippedUnregister2 =
    L"2:UnregisterFilter " + G(CLSID_VelostraTacemo) + L" category=null instance=null";
// The logged text of one whole call, so a change to the shipped name, merit or pin data has to be
// repeated here. The prefix 2: marks a call on IFilterMapper2 and 1: one on IFilterMapper. The
// merit 0x00600000 is MERIT_NORMAL.
const std::wstring kShippedRegister2 =
    L"2:RegisterFilter " + G(CLSID_VelostraTacemo) +
    L" \"Velostra Tacemo\" moniker=null "
    L"category=null instance=null version=1 merit=0x00600000 pins=1 [\"Input\" rendered=0 "
    L"output=0 zero=0 many=0 connectsTo=" +
    G(GUID_NULL) +
    L" "
    L"connectsToPin=null types=" +
    G(MEDIATYPE_Audio) + L"/" + G(MEDIASUBTYPE_PCM) + L"]";
// The stand-in's: no merit, its pin rendered.
const std::wstring kStandInUnregister2 =
    L"2:UnregisterFilter " + G(CLSID_StandInAudioRenderer) + L" category=null instance=null";
const std::wstring kStandInRegister2 =
    L"2:RegisterFilter " + G(CLSID_StandInAudioRenderer) +
    L" \"Velostra Tacemo Stand-in\" moniker=null "
    L"category=null instance=null version=1 merit=0x00200000 pins=1 [\"Input\" rendered=1 "
    L"output=0 zero=0 many=0 connectsTo=" +
    G(GUID_NULL) + L" connectsToPin=null types=" + G(MEDIATYPE_Audio) + L"/" + G(MEDIASUBTYPE_PCM) +
    L"]";

TEST_F(RegistrationMapperTest, TheShippedFilterGoesToFilterMapper2AfterItsServerKeys) {
  EXPECT_EQ(RegisterModule(ModuleClassTable, TRUE, kPath, CreateRecordingMapper), S_OK);
  EXPECT_THAT(mappers.creations, ElementsAre(L"FilterMapper2"));
  EXPECT_THAT(mappers.log.calls, ElementsAre(kShippedUnregister2, kShippedRegister2,
                                             kStandInUnregister2, kStandInRegister2));
  EXPECT_THAT(mappers.log.serverKeysPresent, Each(true));
  std::wstring path;
  EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT,
                         ClassKeyPath(CLSID_VelostraTacemo) + L"\\InprocServer32", nullptr, &path));
  EXPECT_EQ(path, kPath);

  // Unregistering an entry the mapper does not know: its "not found" is success.
  mappers.log.Clear();
  // The key names a mapper and a method but no class, so both filters get this answer.
  mappers.log.results[L"2:UnregisterFilter"] = kNotRegistered;
  EXPECT_EQ(RegisterModule(ModuleClassTable, FALSE, kPath, CreateRecordingMapper), S_OK);
  EXPECT_THAT(mappers.log.calls, ElementsAre(kShippedUnregister2, kStandInUnregister2));
  EXPECT_THAT(mappers.log.serverKeysPresent, ElementsAre(true, true));  // mapper first, then keys
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(CLSID_VelostraTacemo)));
}

TEST_F(RegistrationMapperTest, WithoutFilterMapper2TheShippedFilterGoesToFilterMapper) {
  // The failed creation of IFilterMapper2 only leads to the older interface and is not the walk's
  // result. IFilterMapper takes pins and types in calls of their own, so a filter with one pin of
  // one type needs four calls, and the two filters eight.
  mappers.mapper2Creation = kNoClass;
  EXPECT_EQ(RegisterModule(ModuleClassTable, TRUE, kPath, CreateRecordingMapper), S_OK);
  EXPECT_THAT(mappers.creations, ElementsAre(L"FilterMapper2", L"FilterMapper"));
  EXPECT_THAT(mappers.log.calls,
              ElementsAre(L"1:UnregisterFilter " + G(CLSID_VelostraTacemo),
                          L"1:RegisterFilter " + G(CLSID_VelostraTacemo) +
                              L" \"Velostra Tacemo\" "
                              L"merit=0x00600000",
                          L"1:RegisterPin " + G(CLSID_VelostraTacemo) +
                              L" \"Input\" rendered=0 output=0 "
                              L"zero=0 many=0 connectsTo=" +
                              G(GUID_NULL) + L" connectsToPin=null",
                          L"1:RegisterPinType " + G(CLSID_VelostraTacemo) + L" \"Input\" " +
                              G(MEDIATYPE_Audio) + L" " + G(MEDIASUBTYPE_PCM),
                          L"1:UnregisterFilter " + G(CLSID_StandInAudioRenderer),
                          L"1:RegisterFilter " + G(CLSID_StandInAudioRenderer) +
                              L" \"Velostra Tacemo Stand-in\" merit=0x00200000",
                          L"1:RegisterPin " + G(CLSID_StandInAudioRenderer) +
                              L" \"Input\" rendered=1 output=0 zero=0 many=0 connectsTo=" +
                              G(GUID_NULL) + L" connectsToPin=null",
                          L"1:RegisterPinType " + G(CLSID_StandInAudioRenderer) + L" \"Input\" " +
                              G(MEDIATYPE_Audio) + L" " + G(MEDIASUBTYPE_PCM)));
  EXPECT_THAT(mappers.log.serverKeysPresent, Each(true));
}

TEST_F(RegistrationMapperTest, EveryPinAndTypeReachesFilterMapperAsDeclared) {
  // Calls the mapper part directly, without a factory or server keys. Setup A makes seven calls:
  // the unregistration, the filter, Left with its two types (three calls) and Right with its one
  // type (two calls).
  ASSERT_EQ(RegisterWithMapper(&kSetupA, mappers.mapper.Get(), TRUE), S_OK);
  const std::wstring a = GuidString(kTestClassA);
  EXPECT_THAT(mappers.log.calls,
              ElementsAre(L"1:UnregisterFilter " + a,
                          L"1:RegisterFilter " + a + L" \"Tacemo Test A\" merit=0x00200000",
                          L"1:RegisterPin " + a +
                              L" \"Left\" rendered=0 output=0 zero=0 many=0 "
                              L"connectsTo=" +
                              G(kPeerFilter) + L" connectsToPin=\"Out\"",
                          L"1:RegisterPinType " + a + L" \"Left\" " + G(MEDIATYPE_Audio) + L" " +
                              G(MEDIASUBTYPE_PCM),
                          L"1:RegisterPinType " + a + L" \"Left\" " + G(MEDIATYPE_Audio) + L" " +
                              G(MEDIASUBTYPE_IEEE_FLOAT),
                          // Null GUID pointers in the pin data are passed as GUID_NULL.
                          L"1:RegisterPin " + a +
                              L" \"Right\" rendered=1 output=1 zero=1 many=1 "
                              L"connectsTo=" +
                              G(GUID_NULL) + L" connectsToPin=null",
                          L"1:RegisterPinType " + a + L" \"Right\" " + G(MEDIATYPE_Stream) + L" " +
                              G(GUID_NULL)));
  // Without setup data the answer is S_FALSE and the mapper is left alone. Both doubles write to
  // the same log, so the count below, still seven, covers both calls.
  EXPECT_EQ(RegisterWithMapper(nullptr, mappers.mapper.Get(), TRUE), S_FALSE);
  EXPECT_EQ(RegisterWithMapper2(nullptr, mappers.mapper2.Get(), TRUE), S_FALSE);
  EXPECT_EQ(mappers.log.calls.size(), 7u);
}

// One walk over the test table: A (filter), B (server keys only), C (filter).
struct WalkCase {
  const char* name;
  bool mapper2;  // the system offers IFilterMapper2
  BOOL doRegister;
  // Answers by mapper and method, such as 1:RegisterPin; a method without an entry succeeds. The
  // key is the whole method name, so an answer for RegisterPin does not apply to RegisterPinType.
  std::map<std::wstring, HRESULT> results;
  HRESULT expected;
  std::vector<std::wstring> summary;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages; otherwise it would dump the bytes of the structure. The other parameter structures
// here do the same.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class RegistrationWalkTest : public RegistrationMapperTest,
                             public ::testing::WithParamInterface<WalkCase> {};

TEST_P(RegistrationWalkTest, RowsInOrderUntilTheFirstFailure) {
  const WalkCase& c = GetParam();
  if (!c.mapper2) mappers.mapper2Creation = kNoClass;
  // An unregistering walk starts from keys that are really there, written without a mapper, so
  // that the check at the end can tell removed keys from kept ones.
  if (!c.doRegister) {
    ASSERT_EQ(ApplyServerKeys(kTable, kPath, TRUE), S_OK);
  }
  mappers.log.results = c.results;

  EXPECT_EQ(RegisterModule(kTable, c.doRegister, kPath, CreateRecordingMapper), c.expected);

  EXPECT_THAT(mappers.log.summary, ElementsAreArray(c.summary));
  // Registering writes every row's keys before the mapper is asked; unregistering
  // asks the mapper first and removes the keys only when all of it succeeded.
  EXPECT_THAT(mappers.log.serverKeysPresent, Each(true));
  // For example, Mapper2Unregisters expects S_OK and its keys are gone, while
  // Mapper2UnregisterFails expects E_ACCESSDENIED and all three rows keep theirs. When registering
  // fails at filter A, B and C have their keys all the same, because the keys of the whole table
  // were written before the first mapper call.
  const bool keysStay = c.doRegister || FAILED(c.expected);
  for (const CLSID* classId : {&kTestClassA, &kTestClassB, &kTestClassC}) {
    SCOPED_TRACE(Label(*classId));
    EXPECT_EQ(HasServerKey(*classId), keysStay);
  }
}

const std::vector<std::wstring> kMapper2All = {L"2:UnregisterFilter A", L"2:RegisterFilter A",
                                               L"2:UnregisterFilter C", L"2:RegisterFilter C"};
// Seven calls for A and seven for C. RegisterPinType appears twice in a row for Left because that
// pin declares two types, and the summary does not say which one is meant.
const std::vector<std::wstring> kMapperAll = {
    L"1:UnregisterFilter A",      L"1:RegisterFilter A",       L"1:RegisterPin A Left",
    L"1:RegisterPinType A Left",  L"1:RegisterPinType A Left", L"1:RegisterPin A Right",
    L"1:RegisterPinType A Right", L"1:UnregisterFilter C",     L"1:RegisterFilter C",
    L"1:RegisterPin C Left",      L"1:RegisterPinType C Left", L"1:RegisterPinType C Left",
    L"1:RegisterPin C Right",     L"1:RegisterPinType C Right"};

// A failed unregistration is ignored when it only prepares a registration, but ends a walk that
// unregisters. A failing step is the last one in its summary: C is not reached, and nothing is
// rolled back. In MapperRegisterPinTypeFails the fourth call fails, and the three before it are
// not undone by a further UnregisterFilter.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationWalkTest,
    ::testing::Values(
        WalkCase{"Mapper2Registers", true, TRUE, {}, S_OK, kMapper2All},
        // Registering replaces an earlier entry: the unregistration's answer is not kept.
        WalkCase{"Mapper2RegistersAfterAFailedUnregistration",
                 true,
                 TRUE,
                 {{L"2:UnregisterFilter", E_FAIL}},
                 S_OK,
                 kMapper2All},
        WalkCase{"Mapper2RegisterFilterFails",
                 true,
                 TRUE,
                 {{L"2:RegisterFilter", E_OUTOFMEMORY}},
                 E_OUTOFMEMORY,
                 {L"2:UnregisterFilter A", L"2:RegisterFilter A"}},
        WalkCase{"Mapper2RegisterFilterNotFound",
                 true,
                 TRUE,
                 {{L"2:RegisterFilter", kNotRegistered}},
                 S_OK,
                 kMapper2All},
        WalkCase{"Mapper2Unregisters",
                 true,
                 FALSE,
                 {},
                 S_OK,
                 {L"2:UnregisterFilter A", L"2:UnregisterFilter C"}},
        WalkCase{"Mapper2UnregistersWhatWasNeverRegistered",
                 true,
                 FALSE,
                 {{L"2:UnregisterFilter", kNotRegistered}},
                 S_OK,
                 {L"2:UnregisterFilter A", L"2:UnregisterFilter C"}},
        WalkCase{"Mapper2UnregisterFails",
                 true,
                 FALSE,
                 {{L"2:UnregisterFilter", E_ACCESSDENIED}},
                 E_ACCESSDENIED,
                 {L"2:UnregisterFilter A"}},
        WalkCase{"MapperRegisters", false, TRUE, {}, S_OK, kMapperAll},
        WalkCase{"MapperRegistersAfterNotFound",
                 false,
                 TRUE,
                 {{L"1:UnregisterFilter", kNotRegistered}},
                 S_OK,
                 kMapperAll},
        WalkCase{"MapperRegisterFilterFails",
                 false,
                 TRUE,
                 {{L"1:RegisterFilter", E_FAIL}},
                 E_FAIL,
                 {L"1:UnregisterFilter A", L"1:RegisterFilter A"}},
        WalkCase{"MapperRegisterPinFails",
                 false,
                 TRUE,
                 {{L"1:RegisterPin", E_FAIL}},
                 E_FAIL,
                 {L"1:UnregisterFilter A", L"1:RegisterFilter A", L"1:RegisterPin A Left"}},
        WalkCase{"MapperRegisterPinTypeFails",
                 false,
                 TRUE,
                 {{L"1:RegisterPinType", E_FAIL}},
                 E_FAIL,
                 {L"1:UnregisterFilter A", L"1:RegisterFilter A", L"1:RegisterPin A Left",
                  L"1:RegisterPinType A Left"}},
        WalkCase{"MapperUnregisters",
                 false,
                 FALSE,
                 {},
                 S_OK,
                 {L"1:UnregisterFilter A", L"1:UnregisterFilter C"}},
        WalkCase{"MapperUnregistersWhatWasNeverRegistered",
                 false,
                 FALSE,
                 {{L"1:UnregisterFilter", kNotRegistered}},
                 S_OK,
                 {L"1:UnregisterFilter A", L"1:UnregisterFilter C"}},
        WalkCase{"MapperUnregisterFails",
                 false,
                 FALSE,
                 {{L"1:UnregisterFilter", E_FAIL}},
                 E_FAIL,
                 {L"1:UnregisterFilter A"}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

class RegistrationNoMapperTest : public RegistrationMapperTest,
                                 public ::testing::WithParamInterface<BOOL> {};

TEST_P(RegistrationNoMapperTest, GivesTheCreationFailureAndKeepsTheServerKeys) {
  const BOOL doRegister = GetParam();
  // The two creations fail with different codes, so the result shows whose failure is returned:
  // that of IFilterMapper, the last one tried.
  mappers.mapper2Creation = kNoClass;
  mappers.mapperCreation = CO_E_NOTINITIALIZED;
  if (!doRegister) {
    ASSERT_EQ(ApplyServerKeys(kTable, kPath, TRUE), S_OK);
  }

  EXPECT_EQ(RegisterModule(kTable, doRegister, kPath, CreateRecordingMapper), CO_E_NOTINITIALIZED);
  EXPECT_THAT(mappers.creations, ElementsAre(L"FilterMapper2", L"FilterMapper"));
  EXPECT_THAT(mappers.log.calls, IsEmpty());
  // The keys are there in both directions, for different reasons: registering wrote them before it
  // asked for a mapper, and unregistering stopped before it came to remove them.
  for (const CLSID* classId : {&kTestClassA, &kTestClassB, &kTestClassC}) {
    EXPECT_TRUE(HasServerKey(*classId));
  }
}

INSTANTIATE_TEST_SUITE_P(Direction, RegistrationNoMapperTest, ::testing::Values(TRUE, FALSE),
                         [](const ::testing::TestParamInfo<BOOL>& info) {
                           return std::string(info.param ? "Registering" : "Unregistering");
                         });

TEST_F(RegistrationMapperTest, AKeyThatCannotBeWrittenEndsRegistrationBeforeTheMapper) {
  // B's class key exists and lets nobody write it.
  ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassB)), ERROR_SUCCESS);
  // A protected access list with a single entry that lets everyone read. Being protected, it takes
  // over no write permission from the parent key.
  ASSERT_EQ(SetKeyAccess(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassB), L"D:P(A;;KR;;;WD)"),
            ERROR_SUCCESS);

  // The keys of all rows are written before a mapper is created, so the failure at B leaves no
  // creation on record. Rows are written in order and not rolled back: A keeps its key and C never
  // gets one.
  EXPECT_EQ(RegisterModule(kTable, TRUE, kPath, CreateRecordingMapper), E_ACCESSDENIED);
  EXPECT_THAT(mappers.creations, IsEmpty());
  EXPECT_TRUE(HasServerKey(kTestClassA));
  EXPECT_FALSE(HasServerKey(kTestClassC));
}

TEST_F(RegistrationMapperTest, ATableWithoutFilterDataOnlyWritesKeys) {
  // A table of one row, B, taken from the middle of kRows. The test asks only that no mapper
  // method is called; it does not say whether a mapper is created.
  const ClassTable keysOnly = {&kRows[1], 1};
  EXPECT_EQ(RegisterModule(keysOnly, TRUE, kPath, CreateRecordingMapper), S_OK);
  EXPECT_TRUE(HasServerKey(kTestClassB));
  EXPECT_EQ(RegisterModule(keysOnly, FALSE, kPath, CreateRecordingMapper), S_OK);
  EXPECT_FALSE(HasServerKey(kTestClassB));
  EXPECT_THAT(mappers.log.calls, IsEmpty());
}

TEST_F(RegistrationMapperTest, WithoutAPathTheModulesOwnFileIsRegistered) {
  const HINSTANCE saved = ModuleInstance;
  ModuleInstance = GetModuleHandleW(nullptr);  // statically linked: the module is this program
  EXPECT_EQ(RegisterModule(kTable, TRUE, nullptr, CreateRecordingMapper), S_OK);
  // Put back right after the call, before the first ASSERT that could leave the test early;
  // ModuleInstance is global, and later tests would see the changed value.
  ModuleInstance = saved;
  wchar_t own[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
  std::wstring path;
  ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA) + L"\\InprocServer32",
                         nullptr, &path));
  EXPECT_EQ(path, own);
}

// IAMovieSetup::Register and Unregister: IFilterMapper only, no server keys,
// and Register succeeds whatever the mapper says.
struct SetupCase {
  const char* name;
  bool withSetup;
  BOOL doRegister;
  // What the factory answers when asked for IFilterMapper.
  HRESULT creation;
  std::map<std::wstring, HRESULT> results;
  HRESULT expected;
  // Mapper calls expected: seven for a full registration of setup A, three when its first
  // RegisterPin fails (unregistration, filter, pin Left), none without a setup or a mapper.
  size_t calls;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class RegistrationFilterSetupTest : public RegistrationMapperTest,
                                    public ::testing::WithParamInterface<SetupCase> {};

TEST_P(RegistrationFilterSetupTest, UsesFilterMapperOnly) {
  const SetupCase& c = GetParam();
  mappers.mapperCreation = c.creation;
  mappers.log.results = c.results;

  // With a setup, IFilterMapper is asked for at once, with no attempt at IFilterMapper2; without
  // one, the answer is S_FALSE before any mapper is created.
  EXPECT_EQ(
      RegisterFilterSetup(c.withSetup ? &kSetupA : nullptr, c.doRegister, CreateRecordingMapper),
      c.expected);

  if (c.withSetup) {
    EXPECT_THAT(mappers.creations, ElementsAre(L"FilterMapper"));
  } else {
    EXPECT_THAT(mappers.creations, IsEmpty());
  }
  EXPECT_EQ(mappers.log.calls.size(), c.calls);
  // The whole class key is absent, not just its server key: the doubles only record, and this path
  // writes no keys itself.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA)));
}

// The two directions treat failures differently. With a setup, Register gives S_OK even if the
// mapper cannot be created or a pin is refused, although the calls still stop at the refusal.
// Unregister passes the creation failure or the mapper's error on, and only kNotRegistered becomes
// S_OK.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationFilterSetupTest,
    ::testing::Values(
        SetupCase{"RegisterWithoutSetup", false, TRUE, S_OK, {}, S_FALSE, 0},
        SetupCase{"UnregisterWithoutSetup", false, FALSE, S_OK, {}, S_FALSE, 0},
        SetupCase{"Register", true, TRUE, S_OK, {}, S_OK, 7},
        SetupCase{"RegisterWithoutMapper", true, TRUE, kNoClass, {}, S_OK, 0},
        SetupCase{"RegisterPinFails", true, TRUE, S_OK, {{L"1:RegisterPin", E_FAIL}}, S_OK, 3},
        SetupCase{"Unregister", true, FALSE, S_OK, {}, S_OK, 1},
        SetupCase{"UnregisterWithoutMapper", true, FALSE, kNoClass, {}, kNoClass, 0},
        SetupCase{"UnregisterNotRegistered",
                  true,
                  FALSE,
                  S_OK,
                  {{L"1:UnregisterFilter", kNotRegistered}},
                  S_OK,
                  1},
        SetupCase{
            "UnregisterFails", true, FALSE, S_OK, {{L"1:UnregisterFilter", E_FAIL}}, E_FAIL, 1}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// COM for the mapper part: a single-threaded apartment when the thread has
// none, the caller's own otherwise, and the caller's state left as it was.
struct ApartmentCase {
  const char* name;
  // When false, the thread never initialises COM and model is not used.
  bool initialise;
  DWORD model;
  APTTYPE during;
  HRESULT afterwards;  // CoGetApartmentType's answer after the call
};

void PrintTo(const ApartmentCase& c, std::ostream* os) { *os << c.name; }

// The fixture leaves COM uninitialised on purpose of the NoApartment case: while any thread of the
// process holds a multithreaded apartment, a thread without COM counts as an implicit member of
// it, and CoGetApartmentType would succeed there instead of giving CO_E_NOTINITIALIZED.
class RegistrationApartmentTest : public RegistrationMapperTest,
                                  public ::testing::WithParamInterface<ApartmentCase> {};

TEST_P(RegistrationApartmentTest, RegistrationLeavesTheCallersApartmentAsItWas) {
  const ApartmentCase& c = GetParam();
  HRESULT moduleResult = E_UNEXPECTED, setupResult = E_UNEXPECTED, after = E_UNEXPECTED;
  APTTYPE afterType = APTTYPE_CURRENT;
  // An apartment belongs to a thread, so each case gets a fresh one and the test's own thread
  // stays as it is. The results start as E_UNEXPECTED, so a step that never ran cannot pass for a
  // success.
  TestThread caller([&] {
    // E_FAIL stands for "not initialised" and keeps the lambda from calling CoUninitialize at the
    // end, which would be unbalanced in that case.
    const HRESULT init = c.initialise ? CoInitializeEx(nullptr, c.model) : E_FAIL;
    moduleResult = RegisterModule(kTable, TRUE, kPath, CreateRecordingMapper);
    setupResult = RegisterFilterSetup(&kSetupA, FALSE, CreateRecordingMapper);
    APTTYPEQUALIFIER qualifier;
    after = CoGetApartmentType(&afterType, &qualifier);
    if (SUCCEEDED(init)) CoUninitialize();
  });
  ASSERT_TRUE(caller.Join(30000));
  EXPECT_EQ(moduleResult, S_OK);
  EXPECT_EQ(setupResult, S_OK);
  // One creation by each call: FilterMapper2 for RegisterModule, which then needs no fallback, and
  // FilterMapper for RegisterFilterSetup.
  ASSERT_EQ(mappers.apartments.size(), 2u);
  for (APTTYPE during : mappers.apartments) {
    // The first single-threaded apartment of the process is its main one.
    EXPECT_TRUE(during == c.during || (c.during == APTTYPE_STA && during == APTTYPE_MAINSTA))
        << during;
  }
  // For the thread without COM this expects a failure: an apartment opened for the mapper has to
  // be closed again before the call returns. The type is compared only where the query succeeded,
  // as it has no meaning otherwise.
  EXPECT_EQ(after, c.afterwards);
  if (SUCCEEDED(c.afterwards)) {
    EXPECT_TRUE(afterType == c.during || (c.during == APTTYPE_STA && afterType == APTTYPE_MAINSTA));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, RegistrationApartmentTest,
    ::testing::Values(
        ApartmentCase{"NoApartment", false, 0, APTTYPE_STA, CO_E_NOTINITIALIZED},
        ApartmentCase{"SingleThreaded", true, COINIT_APARTMENTTHREADED, APTTYPE_STA, S_OK},
        ApartmentCase{"MultiThreaded", true, COINIT_MULTITHREADED, APTTYPE_MTA, S_OK}),
    [](const ::testing::TestParamInfo<ApartmentCase>& info) {
      return std::string(info.param.name);
    });

// The path comes whole or not at all.
TEST(RegistrationModulePathTest, ATruncatedPathIsAnError) {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  ASSERT_GT(length, 0u);
  // GetModuleFileNameW returns the buffer size when it truncates, so a smaller length shows that
  // the path used for comparison is itself complete.
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  struct Case {
    const char* name;
    DWORD bufferChars;
    HRESULT expected;
  };
  // The buffer size counts the terminating null. For a path of 40 characters, 41 just fits, while
  // 40 is one short and gives ERROR_INSUFFICIENT_BUFFER instead of a path cut to 39 characters.
  for (const Case& c : {Case{"Default", kLongPathChars, S_OK}, Case{"JustFits", length + 1, S_OK},
                        Case{"OneShort", length, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
                        Case{"One", 1, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<wchar_t[]> path(new wchar_t[1]());  // replaced, or emptied
    EXPECT_EQ(GetModulePath(nullptr, &path, c.bufferChars), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(path, nullptr);
      EXPECT_STREQ(path.get(), own);
    } else {
      EXPECT_EQ(path, nullptr);
    }
  }
}

// The platform's own mappers, for a filter of the shipped pin data under a
// test class id and a merit that graph building never picks.
const FilterSetupInfo kRealSetup = {&kTestClassA, L"Tacemo Test A", MERIT_DO_NOT_USE,
                                    SilentAudioRendererSetup.pinCount,
                                    SilentAudioRendererSetup.pins};
// kRealSetup copies its pin count and pins from SilentAudioRendererSetup when the program starts.
// That object lives in another translation unit, so it has to be statically initialised to be
// ready by then.
const ClassEntry kRealRows[] = {{L"Tacemo Test A", &kTestClassA, nullptr, nullptr, &kRealSetup}};
const ClassTable kRealTable = {kRealRows, 1};

// Makes the platform look as if it had no IFilterMapper2, which sends the registration to the
// platform's real IFilterMapper; every other request goes to COM unchanged.
HRESULT PlatformMapperWithoutMapper2(REFCLSID classId, REFIID iid, void** out) {
  if (IsEqualCLSID(classId, CLSID_FilterMapper2)) {
    *out = nullptr;
    return kNoClass;
  }
  return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

// How often the platform's IFilterMapper2 lists the class for a PCM input.
int PlatformListings(const CLSID& classId) {
  // The result -1 means that the mapper could not be asked, and is kept apart from 0, which means
  // that it was asked and does not list the class.
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&mapper)))) {
    return -1;
  }
  const GUID types[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  ComPtr<IEnumMoniker> monikers;
  // Asks for filters with an input pin that exactly matches the one pair in types; the count of 1
  // is in pairs, not GUIDs. The merit limit of 0 matters: the test filter has MERIT_DO_NOT_USE,
  // 0x00200000, and a higher limit would hide it.
  if (FAILED(mapper->EnumMatchingFilters(&monikers, 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr,
                                         FALSE, FALSE, 0, nullptr, nullptr, nullptr)) ||
      !monikers) {
    return -1;
  }
  int count = 0;
  ComPtr<IMoniker> moniker;
  // Next ends with S_FALSE, which is a success code, so the loop compares with S_OK.
  // ReleaseAndGetAddressOf drops the previous moniker before the pointer is filled again.
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    // The type is checked again after Read, before bstrVal is used. The comparison is of text, so
    // GuidString has to spell the GUID exactly as the property does, letter case included.
    if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
        GuidString(classId) == value.bstrVal) {
      ++count;
    }
    VariantClear(&value);
  }
  return count;
}

struct PlatformCase {
  const char* name;
  MapperFactory factory;  // null: the platform's, IFilterMapper2 first
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class RegistrationPlatformMapperTest : public ::testing::TestWithParam<PlatformCase> {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  void Clean() {
    // Goes through the same mapper that the test registers with, and before the key is removed,
    // since the mapper keeps entries of its own. The result is ignored: usually nothing is
    // registered at this point.
    RegisterModule(kRealTable, FALSE, kPath, GetParam().factory);
    ForceRemoveKey(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA));
  }
  // A member, so COM is initialised before SetUp and closed only after TearDown, both of which
  // create mappers.
  ScopedCoInit com{COINIT_MULTITHREADED};
};

TEST_P(RegistrationPlatformMapperTest, RegistersOnceAndUnregistersTwice) {
  const MapperFactory factory = GetParam().factory;
  ASSERT_EQ(PlatformListings(kTestClassA), 0);
  // The second round finds the entry of the first and must replace it: the count stays 1. It is
  // read through IFilterMapper2 even when the older mapper did the registering.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(RegisterModule(kRealTable, TRUE, kPath, factory), S_OK);
    EXPECT_EQ(PlatformListings(kTestClassA), 1);
  }
  if (factory) {
    // The old mapper keeps the pins by name: the shipped pin's "Input" and its type.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA) + L"\\Pins\\Input\\Types\\" +
                                                 GuidString(MEDIATYPE_Audio) + L"\\" +
                                                 GuidString(MEDIASUBTYPE_PCM)));
  }
  // The second round finds neither an entry nor keys, and has to succeed all the same.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(RegisterModule(kRealTable, FALSE, kPath, factory), S_OK);
    EXPECT_EQ(PlatformListings(kTestClassA), 0);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA)));
  }
}

INSTANTIATE_TEST_SUITE_P(Mappers, RegistrationPlatformMapperTest,
                         ::testing::Values(PlatformCase{"FilterMapper2", nullptr},
                                           PlatformCase{"FilterMapper",
                                                        PlatformMapperWithoutMapper2}),
                         [](const ::testing::TestParamInfo<PlatformCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RegistrationSilentRendererTest, IAMovieSetupOfTheRendererDoesNothing) {
  // Declared first, so it is destroyed last, after the interface pointers below have released
  // their objects.
  ScopedCoInit com;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(GetClassObjectFromTable(ModuleClassTable, CLSID_VelostraTacemo, IID_PPV_ARGS(&factory)),
            S_OK);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&setup)), S_OK);
  // The count is compared with itself and not with 0, because the shipped filter may already be
  // registered on the system that runs the test.
  const int listed = PlatformListings(CLSID_VelostraTacemo);
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(PlatformListings(CLSID_VelostraTacemo), listed);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  EXPECT_EQ(PlatformListings(CLSID_VelostraTacemo), listed);
}

// The platform's answer for a filter it does not know, taken as success.
TEST(RegistrationPlatformNotRegisteredTest, UnregisteringWhatTheMapperDoesNotKnowSucceeds) {
  ScopedCoInit com{COINIT_MULTITHREADED};
  const FilterSetupInfo unknown = {&kTestClassB, L"Tacemo Test B", MERIT_DO_NOT_USE, 0, nullptr};
  ComPtr<IFilterMapper2> mapper2;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper2)),
      S_OK);
  // Asks the platform directly first, which shows that the S_OK of the next line comes from
  // RegisterWithMapper2 and not from the mapper.
  EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kTestClassB), kNotRegistered);
  EXPECT_EQ(RegisterWithMapper2(&unknown, mapper2.Get(), FALSE), S_OK);
  ComPtr<IFilterMapper> mapper;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)),
      S_OK);
  // Wine's IFilterMapper may answer S_OK for it instead.
  const HRESULT answer = mapper->UnregisterFilter(kTestClassB);
  EXPECT_TRUE(answer == kNotRegistered || answer == S_OK) << std::hex << answer;
  EXPECT_EQ(RegisterWithMapper(&unknown, mapper.Get(), FALSE), S_OK);
}

}  // namespace
}  // namespace tacemo::testing
