// The COM server keys under HKEY_CLASSES_ROOT\CLSID, written and removed in the
// real registry of the test prefix for classes that only these tests use.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "doubles/test_com.h"
#include "module/module_registration.h"
#include "registration/server_keys.h"
#include "registration_support.h"

namespace tacemo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr wchar_t kPath[] = L"C:\\Program Files\\Velostra\\Tacemo.ax";

const ClassEntry kRows[] = {
    {L"Tacemo Test A", &kTestClassA, nullptr, nullptr, nullptr},
    {L"Tacemo Test B", &kTestClassB, nullptr, nullptr, nullptr},
    {L"Tacemo Test C", &kTestClassC, nullptr, nullptr, nullptr},
};
const ClassTable kTable = {kRows, 3};

std::wstring ServerKeyPath(const CLSID& classId) {
  return ClassKeyPath(classId) + L"\\InprocServer32";
}

// Every test starts and ends without the test classes' keys.
class RegistrationKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveAll(); }
  void TearDown() override {
    RemoveAll();
    for (const ClassEntry& row : kRows) EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, Key(row)));
  }

  static std::wstring Key(const ClassEntry& row) { return ClassKeyPath(*row.classId); }
  static void RemoveAll() {
    for (const ClassEntry& row : kRows) ForceRemoveKey(HKEY_CLASSES_ROOT, Key(row));
  }

  // The three values of one class, as written for kPath.
  static void ExpectServerKeys(const CLSID& classId, const std::wstring& name,
                               const std::wstring& path) {
    SCOPED_TRACE(name);
    std::wstring text;
    DWORD bytes = 0;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKeyPath(classId), nullptr, &text, &bytes));
    EXPECT_EQ(text, name);
    EXPECT_EQ(bytes, (name.size() + 1) * sizeof(wchar_t));
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ServerKeyPath(classId), nullptr, &text, &bytes));
    EXPECT_EQ(text, path);
    EXPECT_EQ(bytes, (path.size() + 1) * sizeof(wchar_t));
    ASSERT_TRUE(
        ReadString(HKEY_CLASSES_ROOT, ServerKeyPath(classId), L"ThreadingModel", &text, &bytes));
    EXPECT_EQ(text, L"Both");
    EXPECT_EQ(bytes, sizeof(L"Both"));
  }
};

TEST_F(RegistrationKeysTest, RegisteringTwiceLeavesOneSetOfKeysWithTheSameValues) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(RegisterServerKeys(kTestClassA, L"Tacemo Test A", kPath, L"Both", L"InprocServer32"),
              S_OK);
    ExpectServerKeys(kTestClassA, L"Tacemo Test A", kPath);
    EXPECT_THAT(SubkeyNames(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA)),
                ElementsAre(L"InprocServer32"));
    EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA)), 1u);
    EXPECT_THAT(SubkeyNames(HKEY_CLASSES_ROOT, ServerKeyPath(kTestClassA)), IsEmpty());
    EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, ServerKeyPath(kTestClassA)), 2u);
  }
}

TEST_F(RegistrationKeysTest, RegisteringOverwritesItsOwnValuesAndLeavesOthersInPlace) {
  ASSERT_EQ(RegisterServerKeys(kTestClassA, L"Old Name", L"C:\\old\\Old.ax", L"Apartment",
                               L"InprocServer32"),
            S_OK);
  ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA) + L"\\Foreign",
                               L"other software"),
            ERROR_SUCCESS);
  ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT, ServerKeyPath(kTestClassA), L"other software"),
            ERROR_SUCCESS);

  ASSERT_EQ(RegisterServerKeys(kTestClassA, L"Tacemo Test A", kPath, L"Both", L"InprocServer32"),
            S_OK);

  ExpectServerKeys(kTestClassA, L"Tacemo Test A", kPath);
  std::wstring text;
  EXPECT_TRUE(
      ReadString(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA) + L"\\Foreign", L"Owner", &text));
  EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, ServerKeyPath(kTestClassA), L"Owner", &text));
}

// Module paths beyond MAX_PATH and outside the ANSI code page are written whole.
TEST_F(RegistrationKeysTest, ALongNonAnsiModulePathIsWrittenWhole) {
  std::wstring path = L"C:\\\x0422\x0430\x0446\x0435\x043C\x043E-\x9759\x97F3";
  while (path.size() < 400) path += L"\\directory-of-forty-characters-or-so-abcd";
  path += L"\\Tacemo.ax";
  ASSERT_EQ(
      RegisterServerKeys(kTestClassA, L"Tacemo Test A", path.c_str(), L"Both", L"InprocServer32"),
      S_OK);
  ExpectServerKeys(kTestClassA, L"Tacemo Test A", path);
}

TEST_F(RegistrationKeysTest, UnregisteringRemovesTheWholeTreeAndToleratesMissingKeys) {
  EXPECT_EQ(UnregisterServerKeys(kTestClassA), S_OK);  // nothing there yet

  ASSERT_EQ(RegisterServerKeys(kTestClassA, L"Tacemo Test A", kPath, L"Both", L"InprocServer32"),
            S_OK);
  // What other software may have added, three and four levels below the class key.
  const std::wstring classKey = ClassKeyPath(kTestClassA);
  for (const wchar_t* added :
       {L"\\InprocServer32\\Extra\\Deeper", L"\\Foreign\\One\\Two\\Three", L"\\Foreign\\Sibling"}) {
    ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT, classKey + added, L"other software"),
              ERROR_SUCCESS);
  }

  EXPECT_EQ(UnregisterServerKeys(kTestClassA), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
  EXPECT_EQ(UnregisterServerKeys(kTestClassA), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
}

TEST_F(RegistrationKeysTest, AnEmptySubkeyNameDeletesNothing) {
  ASSERT_EQ(RegisterServerKeys(kTestClassA, L"Tacemo Test A", kPath, L"Both", L"InprocServer32"),
            S_OK);
  HKEY classKey = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassA).c_str(), 0, KEY_ALL_ACCESS,
                          &classKey),
            ERROR_SUCCESS);
  EXPECT_EQ(DeleteKeyTree(classKey, L""), E_FAIL);
  EXPECT_EQ(DeleteKeyTree(classKey, nullptr), E_FAIL);
  RegCloseKey(classKey);
  ExpectServerKeys(kTestClassA, L"Tacemo Test A", kPath);
}

TEST_F(RegistrationKeysTest, ApplyWritesEveryRowOrRemovesEveryRow) {
  ASSERT_EQ(ApplyServerKeys(kTable, kPath, TRUE), S_OK);
  for (const ClassEntry& row : kRows) ExpectServerKeys(*row.classId, row.name, kPath);
  ASSERT_EQ(ApplyServerKeys(kTable, kPath, FALSE), S_OK);
  for (const ClassEntry& row : kRows) EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, Key(row)));
  EXPECT_EQ(ApplyServerKeys(ClassTable{kRows, 0}, kPath, TRUE), S_OK);
}

// A key that cannot be written: the class key or its server key already exists
// and lets nobody change it.
struct UnwritableCase {
  const char* name;
  const wchar_t* lockedBelowClassKey;  // "" for the class key itself
  bool classNameWritten;               // the class key's default value was set first
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class RegistrationUnwritableKeyTest : public RegistrationKeysTest,
                                      public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(RegistrationUnwritableKeyTest, RegisteringFailsWithAccessDeniedAndStopsAtThatRow) {
  const UnwritableCase& c = GetParam();
  const std::wstring locked = ClassKeyPath(kTestClassB) + c.lockedBelowClassKey;
  ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT, locked), ERROR_SUCCESS);
  ASSERT_EQ(SetKeyAccess(HKEY_CLASSES_ROOT, locked, L"D:P(A;;KR;;;WD)"), ERROR_SUCCESS);

  EXPECT_EQ(ApplyServerKeys(kTable, kPath, TRUE), E_ACCESSDENIED);

  ExpectServerKeys(kTestClassA, L"Tacemo Test A", kPath);  // the row before stays
  std::wstring text;
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassB), nullptr, &text),
            c.classNameWritten);
  EXPECT_FALSE(ReadString(HKEY_CLASSES_ROOT, ServerKeyPath(kTestClassB), nullptr, &text));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kTestClassC)));  // never reached
}

INSTANTIATE_TEST_SUITE_P(Keys, RegistrationUnwritableKeyTest,
                         ::testing::Values(UnwritableCase{"ClassKey", L"", false},
                                           UnwritableCase{"ServerKey", L"\\InprocServer32", true}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                           return std::string(info.param.name);
                         });

// A subkey that survives its own deletion must not hold the deletion of the
// tree in a loop. Wine grants DELETE whatever a key's access list says, so the
// survivors here are keys whose own subkeys cannot be listed: they cannot be
// emptied, and a key that still has subkeys cannot be deleted.
struct SurvivorCase {
  const char* name;
  const wchar_t* sddl;
};

void PrintTo(const SurvivorCase& c, std::ostream* os) { *os << c.name; }

class RegistrationSurvivingSubkeyTest : public RegistrationKeysTest,
                                        public ::testing::WithParamInterface<SurvivorCase> {};

TEST_P(RegistrationSurvivingSubkeyTest, DeletionStepsOverItAndRemovesEverythingElse) {
  const std::wstring root = ClassKeyPath(kTestClassA);
  // Survivors first, in the middle and last, and one below a free key.
  for (const wchar_t* key : {L"\\Alpha\\Child", L"\\Beta", L"\\Gamma\\Locked\\Child",
                             L"\\Gamma\\Other", L"\\Lambda\\Child\\Grandchild", L"\\Zeta\\Child"}) {
    ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT, root + key, L"test"), ERROR_SUCCESS);
  }
  for (const wchar_t* key : {L"\\Alpha", L"\\Gamma\\Locked", L"\\Zeta"}) {
    ASSERT_EQ(SetKeyAccess(HKEY_CLASSES_ROOT, root + key, GetParam().sddl), ERROR_SUCCESS);
    // What is below it is hidden from a caller that opens it.
    HKEY locked = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (root + key).c_str(), 0, MAXIMUM_ALLOWED, &locked),
              ERROR_SUCCESS);
    wchar_t name[MAX_PATH];
    DWORD chars = MAX_PATH;
    EXPECT_EQ(RegEnumKeyExW(locked, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(locked);
  }

  HRESULT result = E_UNEXPECTED;
  TestThread deleting([&] { result = UnregisterServerKeys(kTestClassA); });
  ASSERT_TRUE(deleting.Started());
  if (!deleting.Join(30000)) {
    ADD_FAILURE() << "the deletion is still running after 30 s";
    TerminateThread(deleting.Handle(), 1);
    return;
  }
  EXPECT_EQ(result, S_OK);
  EXPECT_THAT(SubkeyNames(HKEY_CLASSES_ROOT, root),
              UnorderedElementsAre(L"Alpha", L"Gamma", L"Zeta"));
  EXPECT_THAT(SubkeyNames(HKEY_CLASSES_ROOT, root + L"\\Gamma"), ElementsAre(L"Locked"));
}

INSTANTIATE_TEST_SUITE_P(AccessLists, RegistrationSurvivingSubkeyTest,
                         ::testing::Values(SurvivorCase{"ListingDenied",
                                                        L"D:(D;;0x8;;;WD)(A;;KA;;;WD)"},
                                           SurvivorCase{"EverythingDenied", L"D:P"}),
                         [](const ::testing::TestParamInfo<SurvivorCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tacemo::testing
