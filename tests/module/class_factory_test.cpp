/*
 * Checks the class factories that are looked up in a table of class rows, from the lookup through
 * object creation to unloading the module. GetClassObjectFromTable finds a row and returns a
 * factory, whose CreateInstance calls that row's creation function. The creation functions here
 * note their calls in file-level variables, which the fixture clears before each test. Live
 * objects and server locks are counted for the whole module, so a test has to release its objects
 * and balance its locks before TearDown.
 */
#include "module/class_factory.h"

#include <windows.h>

#include <ocidl.h>

#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <wrl/client.h>

#include "doubles/aggregation_doubles.h"
#include "doubles/test_com.h"
#include "module/class_table.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::CountingOuter;
using testing::PersistObject;
using testing::TestThread;

// {0E6C1B8A-3F0B-4E55-9A52-6D1C0A9F7001} and following: classes of the test's
// own table, unknown to the system.
constexpr CLSID kPlainClass = {
    0x0e6c1b8a, 0x3f0b, 0x4e55, {0x9a, 0x52, 0x6d, 0x1c, 0x0a, 0x9f, 0x70, 0x01}};
constexpr CLSID kRefusingClass = {
    0x0e6c1b8a, 0x3f0b, 0x4e55, {0x9a, 0x52, 0x6d, 0x1c, 0x0a, 0x9f, 0x70, 0x02}};
constexpr CLSID kSilentFailureClass = {
    0x0e6c1b8a, 0x3f0b, 0x4e55, {0x9a, 0x52, 0x6d, 0x1c, 0x0a, 0x9f, 0x70, 0x03}};
constexpr CLSID kHalfBuiltClass = {
    0x0e6c1b8a, 0x3f0b, 0x4e55, {0x9a, 0x52, 0x6d, 0x1c, 0x0a, 0x9f, 0x70, 0x04}};
// Has no row in the table below, so looking it up must fail.
constexpr CLSID kUnknownClass = {
    0x0e6c1b8a, 0x3f0b, 0x4e55, {0x9a, 0x52, 0x6d, 0x1c, 0x0a, 0x9f, 0x70, 0xff}};
// Differs from kPlainClass in the last byte only: the lookup compares all sixteen.
constexpr CLSID kNearlyPlainClass = {
    0x0e6c1b8a, 0x3f0b, 0x4e55, {0x9a, 0x52, 0x6d, 0x1c, 0x0a, 0x9f, 0x70, 0x81}};

// Kept at file level because the table holds plain function pointers, which cannot carry a test's
// state with them.
int createCalls = 0;
int destroyedObjects = 0;
IUnknown* lastOuter = nullptr;
// Keeps the pointer and not a copy, so that a test can check that the row's own class id was
// passed.
struct InitCall {
  BOOL loading;
  const CLSID* classId;
};
std::vector<InitCall> initCalls;

// What the plain class creates: one face, IPersist, counted in destroyedObjects.
PersistObject* NewTestObject(IUnknown* outer) {
  return new PersistObject(outer, &destroyedObjects, kPlainClass);
}

// Leaves the result alone; an object returned with no result set must count as success.
InnerUnknown* CreatePlain(IUnknown* outer, HRESULT* /*result*/) {
  ++createCalls;
  lastOuter = outer;
  return NewTestObject(outer);
}

// Fails with a code of its own, which the factory must pass on unchanged.
InnerUnknown* CreateRefusing(IUnknown* /*outer*/, HRESULT* result) {
  ++createCalls;
  *result = E_ACCESSDENIED;
  return nullptr;
}

// Returns no object and gives no reason. The factory has to supply an error itself, and the tests
// expect E_OUTOFMEMORY.
InnerUnknown* CreateSilentFailure(IUnknown* /*outer*/, HRESULT* /*result*/) {
  ++createCalls;
  return nullptr;
}

// Builds the object, then reports that it cannot be used.
InnerUnknown* CreateHalfBuilt(IUnknown* outer, HRESULT* result) {
  // The factory receives both an object and a failure, so it must destroy the object and still
  // report the failure.
  ++createCalls;
  *result = E_UNEXPECTED;
  return NewTestObject(outer);
}

// Reached only if the lookup passes over the first row of kPlainClass, and then it fails the test
// at once.
InnerUnknown* CreateShadowed(IUnknown* /*outer*/, HRESULT* result) {
  ADD_FAILURE() << "the second row of a class id was used";
  *result = E_FAIL;
  return nullptr;
}

void RecordInit(BOOL loading, const CLSID* classId) { initCalls.push_back({loading, classId}); }

// The order matters: kPlainClass appears twice, and the lookup must stop at the first row. Only
// the Plain and Silent failure rows have an init routine.
const ClassEntry kRows[] = {
    {L"Plain", &kPlainClass, CreatePlain, RecordInit, nullptr},
    {L"Refusing", &kRefusingClass, CreateRefusing, nullptr, nullptr},
    {L"Silent failure", &kSilentFailureClass, CreateSilentFailure, RecordInit, nullptr},
    {L"Half built", &kHalfBuiltClass, CreateHalfBuilt, nullptr, nullptr},
    {L"Shadowed", &kPlainClass, CreateShadowed, nullptr, nullptr},
};
const ClassTable kTable = {kRows, sizeof(kRows) / sizeof(kRows[0])};

// A marker that is only compared, never dereferenced. Finding it unchanged shows that a call did
// not write its out parameter.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a5a5a);

class ClassFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked on entry as well, since objects left over from elsewhere would distort the exact
    // counts the tests expect.
    ASSERT_EQ(LiveObjectCount, 0) << "objects left alive by an earlier test";
    ASSERT_EQ(ServerLockCount, 0);
    createCalls = 0;
    destroyedObjects = 0;
    lastOuter = nullptr;
    initCalls.clear();
  }

  void TearDown() override {
    EXPECT_EQ(LiveObjectCount, 0) << "the test leaked a factory or an object";
    EXPECT_EQ(ServerLockCount, 0);
  }

  // Hands over a factory holding one reference. If the lookup fails, the test is marked as failed
  // and the returned pointer is null.
  static ComPtr<IClassFactory> FactoryFor(REFCLSID classId) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(GetClassObjectFromTable(kTable, classId, IID_PPV_ARGS(&factory)), S_OK);
    return factory;
  }
};

TEST_F(ClassFactoryTest, AFactoryKeepsTheModuleLoadedUntilReleased) {
  EXPECT_EQ(CanUnloadModule(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(GetClassObjectFromTable(kTable, kPlainClass, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_NE(factory, nullptr);
  // A factory counts as a live object itself, which is why holding one prevents unloading.
  EXPECT_EQ(LiveObjectCount, 1);
  EXPECT_EQ(testing::RefCountOf(factory), 1);
  EXPECT_EQ(CanUnloadModule(), S_FALSE);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(CanUnloadModule(), S_OK);
}

TEST_F(ClassFactoryTest, IUnknownAlsoGivesAFactoryAndEveryCallANewOne) {
  IUnknown* unknown = nullptr;
  ASSERT_EQ(GetClassObjectFromTable(kTable, kPlainClass, IID_IUnknown,
                                    reinterpret_cast<void**>(&unknown)),
            S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(unknown->QueryInterface(IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<IClassFactory> other = FactoryFor(kPlainClass);
  EXPECT_NE(other.Get(), factory.Get()) << "factories must not be shared";
  // There are three pointers but two factories, since unknown and factory refer to the same one.
  EXPECT_EQ(LiveObjectCount, 2);
  unknown->Release();
}

TEST_F(ClassFactoryTest, LookupRefusals) {
  struct Case {
    const char* name;
    const CLSID* classId;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"known class, IClassFactory2", &kPlainClass, &IID_IClassFactory2, E_NOINTERFACE},
      {"known class, IPersist", &kPlainClass, &IID_IPersist, E_NOINTERFACE},
      // The interface is tested first.
      {"unknown class, IPersist", &kUnknownClass, &IID_IPersist, E_NOINTERFACE},
      {"unknown class, IClassFactory", &kUnknownClass, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"last byte differs, IUnknown", &kNearlyPlainClass, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = kUntouched;
    EXPECT_EQ(GetClassObjectFromTable(kTable, *c.classId, *c.iid, &out), c.expected);
    // A refused lookup leaves the pointer as it was, whereas the factory's own QueryInterface
    // clears it.
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(LiveObjectCount, 0);
  }
  EXPECT_EQ(GetClassObjectFromTable(kTable, kPlainClass, IID_IClassFactory, nullptr), E_POINTER);
  void* out = kUntouched;
  // With a count of zero, the null row pointer must not be read.
  const ClassTable empty = {nullptr, 0};
  EXPECT_EQ(GetClassObjectFromTable(empty, kPlainClass, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, kUntouched);
}

TEST_F(ClassFactoryTest, TheModuleUnloadsOnlyWhenEveryFactoryAndObjectIsGone) {
  ComPtr<IClassFactory> first = FactoryFor(kPlainClass);
  ComPtr<IClassFactory> second = FactoryFor(kPlainClass);
  ComPtr<IPersist> object;
  ASSERT_EQ(first->CreateInstance(nullptr, IID_PPV_ARGS(&object)), S_OK);
  // Two factories and the object created by the first.
  EXPECT_EQ(LiveObjectCount, 3);
  first.Reset();
  EXPECT_EQ(CanUnloadModule(), S_FALSE);
  second.Reset();
  EXPECT_EQ(CanUnloadModule(), S_FALSE) << "an object outlives its factory and keeps the module";
  object.Reset();
  EXPECT_EQ(destroyedObjects, 1);
  EXPECT_EQ(CanUnloadModule(), S_OK);
}

TEST_F(ClassFactoryTest, ServerLockOutlivesItsFactory) {
  ComPtr<IClassFactory> factory = FactoryFor(kPlainClass);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(LiveObjectCount, 0);
  EXPECT_EQ(CanUnloadModule(), S_FALSE) << "the lock must hold the module";
  // The lock is undone through a factory of another class, because the count belongs to the module
  // and not to the factory that raised it.
  ComPtr<IClassFactory> other = FactoryFor(kRefusingClass);
  EXPECT_EQ(other->LockServer(FALSE), S_OK);
  other.Reset();
  EXPECT_EQ(CanUnloadModule(), S_OK);
}

TEST_F(ClassFactoryTest, UnmatchedUnlocksGoBelowZeroAndCountAsUnlocked) {
  ComPtr<IClassFactory> factory = FactoryFor(kPlainClass);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // The count is not held at zero, so each unmatched unlock has to be made up for by a later lock.
  EXPECT_EQ(ServerLockCount, -2);
  factory.Reset();
  EXPECT_EQ(CanUnloadModule(), S_OK);
  // Two locks bring it back to no lock at all; one more holds the module.
  factory = FactoryFor(kPlainClass);
  factory->LockServer(TRUE);
  factory->LockServer(TRUE);
  // From -2, three locks lead to 1, and only a count above zero holds the module.
  factory->LockServer(TRUE);
  factory.Reset();
  EXPECT_EQ(CanUnloadModule(), S_FALSE);
  factory = FactoryFor(kPlainClass);
  // Brings the count from 1 to 0, as TearDown requires.
  factory->LockServer(FALSE);
  factory.Reset();
  EXPECT_EQ(ServerLockCount, 0);
}

TEST_F(ClassFactoryTest, ConcurrentLocksAndReferencesLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10000;
  ComPtr<IClassFactory> factory = FactoryFor(kPlainClass);
  IClassFactory* shared = factory.Get();
  {
    // The block destroys the thread objects before the counts below are read.
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.push_back(std::make_unique<TestThread>([shared, i] {
        for (int round = 0; round < kRounds; ++round) {
          shared->AddRef();
          shared->LockServer(TRUE);
          // Threads with an even number undo each lock, while those with an odd number leave
          // theirs in place. The final count is thus nonzero and would reveal a lost increment or
          // decrement.
          if (i % 2 == 0) shared->LockServer(FALSE);
          shared->Release();
        }
      }));
      ASSERT_TRUE(threads.back()->Started());
    }
  }
  EXPECT_EQ(testing::RefCountOf(shared), 1);
  // Four of the eight threads leave 10000 locks each, which makes 40000.
  EXPECT_EQ(ServerLockCount, (kThreads / 2) * kRounds);
  // Removes the locks left on purpose, which would otherwise fail TearDown.
  InterlockedExchange(&ServerLockCount, 0);
}

TEST_F(ClassFactoryTest, CreatesAnObjectWithTheOneReferenceHandedOut) {
  ComPtr<IClassFactory> factory = FactoryFor(kPlainClass);
  IPersist* persist = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&persist)),
            S_OK);
  EXPECT_EQ(createCalls, 1);
  EXPECT_EQ(lastOuter, nullptr);
  // The reference used while creating the object must be gone again, so that the caller's single
  // Release destroys it.
  EXPECT_EQ(testing::RefCountOf(persist), 1);
  CLSID classId = CLSID_NULL;
  EXPECT_EQ(persist->GetClassID(&classId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(classId, kPlainClass));
  EXPECT_EQ(persist->Release(), 0u);
  EXPECT_EQ(destroyedObjects, 1);
}

TEST_F(ClassFactoryTest, AggregationOnlyThroughTheInnerUnknown) {
  ComPtr<IClassFactory> factory = FactoryFor(kPlainClass);
  CountingOuter outer;

  void* out = kUntouched;
  // An aggregator has to ask for IUnknown first, because it needs the inner object's own unknown
  // to control its lifetime. A request for another interface is refused before anything is
  // created.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(createCalls, 0) << "nothing may be created for a refused aggregation";
  // The one live object is the factory.
  EXPECT_EQ(LiveObjectCount, 1);

  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(lastOuter, &outer);
  EXPECT_EQ(outer.count, 1) << "creating the inner object counted on the aggregator";
  IPersist* persist = nullptr;
  // References on the face count on the outer object: the query takes it from 1 to 2, AddRef to 3,
  // and the two releases back to 1.
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.count, 2) << "the face's reference belongs to the aggregator";
  persist->AddRef();
  EXPECT_EQ(outer.count, 3);
  persist->Release();
  persist->Release();
  EXPECT_EQ(outer.count, 1);
  // The inner unknown keeps a separate count, so this release destroys the object without touching
  // the aggregator.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(destroyedObjects, 1);
}

TEST_F(ClassFactoryTest, FailedCreationsLeaveNothingAlive) {
  struct Case {
    const char* name;
    const CLSID* classId;
    const IID* iid;
    HRESULT expected;
    int destroyed;
    bool outWritten;  // the object's own query ran and cleared it
  };
  const Case cases[] = {
      {"interface the object lacks", &kPlainClass, &IID_IClassFactory, E_NOINTERFACE, 1, true},
      {"creation reports a failure", &kRefusingClass, &IID_IUnknown, E_ACCESSDENIED, 0, false},
      {"creation reports nothing", &kSilentFailureClass, &IID_IUnknown, E_OUTOFMEMORY, 0, false},
      {"object built with a failure", &kHalfBuiltClass, &IID_IUnknown, E_UNEXPECTED, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, because the fixture clears it only once for the whole test.
    destroyedObjects = 0;
    ComPtr<IClassFactory> factory = FactoryFor(*c.classId);
    // Taken with the factory already alive, so a difference can come only from the creation.
    const LONG before = LiveObjectCount;
    void* out = kUntouched;
    EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, &out), c.expected);
    // Only the first row gets as far as the object's own QueryInterface, which clears the pointer
    // on refusal. The other rows fail earlier and leave the marker.
    EXPECT_EQ(out, c.outWritten ? nullptr : kUntouched);
    // An object is destroyed in two rows: where it lacks the requested interface, and where it was
    // built along with a failure.
    EXPECT_EQ(destroyedObjects, c.destroyed);
    EXPECT_EQ(LiveObjectCount, before) << "the live count changed (the factory's own included)";
  }
}

TEST_F(ClassFactoryTest, CreateInstanceWithNullOutCreatesNothing) {
  ComPtr<IClassFactory> factory = FactoryFor(kPlainClass);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  // The null pointer is noticed before the row's creation function runs, so there is no object to
  // clean up.
  EXPECT_EQ(createCalls, 0);
}

TEST_F(ClassFactoryTest, FactoryAnswersOnlyItsOwnInterfaces) {
  ComPtr<IClassFactory> factory = FactoryFor(kPlainClass);
  for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
    void* out = nullptr;
    ASSERT_EQ(factory->QueryInterface(*iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(factory.Get()));
    // One reference is held by factory and one by out; the latter is released at the end of each
    // round.
    EXPECT_EQ(testing::RefCountOf(factory.Get()), 2);
    static_cast<IUnknown*>(out)->Release();
  }
  void* out = kUntouched;
  EXPECT_EQ(factory->QueryInterface(IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(testing::RefCountOf(factory.Get()), 1);
}

TEST_F(ClassFactoryTest, InitRoutinesRunOncePerRowInOrder) {
  RunClassInitRoutines(kTable, TRUE);
  // Two of the five rows qualify, and they are called in table order.
  ASSERT_EQ(initCalls.size(), 2u) << "only rows with an init function are called";
  EXPECT_EQ(initCalls[0].loading, TRUE);
  EXPECT_EQ(initCalls[0].classId, &kPlainClass);
  EXPECT_EQ(initCalls[1].loading, TRUE);
  EXPECT_EQ(initCalls[1].classId, &kSilentFailureClass);
  initCalls.clear();
  // Unloading goes through the rows in the same order as loading, not in reverse.
  RunClassInitRoutines(kTable, FALSE);
  ASSERT_EQ(initCalls.size(), 2u);
  EXPECT_EQ(initCalls[0].loading, FALSE);
  EXPECT_EQ(initCalls[1].classId, &kSilentFailureClass);
}

}  // namespace
}  // namespace tacemo
