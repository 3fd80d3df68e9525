/*
 * Checks the reference counting of an object's inner IUnknown, of its IPersist face alone and
 * under an aggregator, and of the process-wide count of live objects. An object starts with a
 * count of zero, so each test takes the first reference itself with InnerAddRef, and the release
 * that brings the count back to zero destroys it. Destruction is observed through an int owned by
 * the test, since the object can't be asked once it is gone. LiveObjectCount and
 * DispatchLibraryHandle are shared by the whole process, which is why some tests compare against a
 * starting value and the last one insists on a fresh state.
 */
#include "object/ref_counted_unknown.h"

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "doubles/aggregation_doubles.h"
#include "doubles/test_com.h"
#include "object/dispatch_face.h"

namespace tacemo {
namespace {

using testing::CountingOuter;
using testing::PersistObject;
using testing::TestThread;

// An object with one face, IPersist, whose IUnknown methods delegate like every
// face of the module's objects.
// Takes and drops a reference on itself while it is destroyed, as an object
// does that releases the interfaces of an object it aggregates. A faulty second
// destruction is counted, not repeated: endless recursion can end a Wine
// process with exit code 0, which would pass for success.
class SelfReferencingObject : public RefCountedUnknown {
 public:
  explicit SelfReferencingObject(int* destroyedCount)
      : RefCountedUnknown(nullptr), destroyed(destroyedCount) {}
  // The increment comes before the pair of calls, so a nested entry finds 2 and returns without
  // reaching them.
  ~SelfReferencingObject() override {
    if (++*destroyed > 1) return;
    InnerAddRef();
    InnerRelease();
  }

 private:
  // Points outside the object, so the test can still read it after the destruction.
  int* const destroyed;
};

TEST(RefCountedUnknownTest, FirstAddRefIsOneAndLastReleaseDestroys) {
  // A baseline instead of zero, because the count covers the whole process.
  const LONG before = LiveObjectCount;
  int destroyed = 0;
  auto* object = new PersistObject(nullptr, &destroyed);
  EXPECT_EQ(LiveObjectCount, before + 1);
  EXPECT_EQ(object->Count(), 0);
  EXPECT_EQ(object->InnerAddRef(), 1u);
  EXPECT_EQ(object->InnerRelease(), 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(LiveObjectCount, before);
}

// The count runs 1, 2, 3 and then 2, 1, 0. Count() is read only while a reference remains, as the
// last release ends the object.
TEST(RefCountedUnknownTest, ReleaseAboveOneDestroysNothing) {
  int destroyed = 0;
  auto* object = new PersistObject(nullptr, &destroyed);
  object->InnerAddRef();
  object->InnerAddRef();
  EXPECT_EQ(object->InnerAddRef(), 3u);
  EXPECT_EQ(object->InnerRelease(), 2u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Count(), 2);
  object->InnerRelease();
  EXPECT_EQ(object->InnerRelease(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// The destructor's own pair takes a plain count from 0 to 1 and back to 0, and reaching zero again
// is what would start a second destruction.
TEST(RefCountedUnknownTest, ReferenceTakenDuringDestructionDoesNotDestroyTwice) {
  const LONG before = LiveObjectCount;
  int destroyed = 0;
  auto* object = new SelfReferencingObject(&destroyed);
  object->InnerAddRef();
  EXPECT_EQ(object->InnerRelease(), 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(LiveObjectCount, before);
}

// The default IID_IUnknown answer is the inner unknown, counted on the object
// itself, whether or not it is aggregated: that is how an aggregator gets it.
TEST(RefCountedUnknownTest, QueryForIUnknownGivesTheInnerUnknownAlsoWhenAggregated) {
  for (bool aggregated : {false, true}) {
    SCOPED_TRACE(aggregated ? "aggregated" : "standalone");
    // Declared before the object, and so outlives it. Its count starts at 1.
    CountingOuter outer;
    auto* object = new PersistObject(aggregated ? &outer : nullptr);
    object->InnerAddRef();
    void* out = nullptr;
    ASSERT_EQ(object->InnerQueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, object->AsUnknown());
    EXPECT_EQ(object->Count(), 2);
    EXPECT_EQ(outer.count, 1) << "the aggregator's count changed";
    EXPECT_EQ(outer.queries, 0);
    // Released through what was handed out: lands on InnerRelease.
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    object->InnerRelease();
  }
}

TEST(RefCountedUnknownTest, QueryForAnotherInterfaceFailsWithNullOut) {
  auto* object = new PersistObject(nullptr);
  object->InnerAddRef();
  // A junk value that isn't null, so a null afterwards proves the failing call wrote it.
  void* out = reinterpret_cast<void*>(0x1234);
  // The qualified name asks the base class directly: it knows no IPersist, though PersistObject
  // itself answers for it.
  EXPECT_EQ(object->RefCountedUnknown::InnerQueryInterface(IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(object->InnerQueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->InnerQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(object->InnerQueryInterface(IID_IPersist, nullptr), E_POINTER);
  EXPECT_EQ(object->Count(), 1) << "a failed query took a reference";
  object->InnerRelease();
}

// Two counts are kept apart. The face moves the aggregator's from 1 to 2, 3, 2 and back to 1,
// while the object's own stays at 1 until InnerRelease ends it.
TEST(RefCountedUnknownTest, AggregatedFacesCountOnTheAggregator) {
  CountingOuter outer;
  int destroyed = 0;
  auto* object = new PersistObject(&outer, &destroyed);
  object->InnerAddRef();
  IPersist* persist = nullptr;
  ASSERT_EQ(object->InnerQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.count, 2) << "the face's reference belongs to the aggregator";
  EXPECT_EQ(object->Count(), 1);

  EXPECT_EQ(persist->AddRef(), 3u);
  EXPECT_EQ(persist->Release(), 2u);
  EXPECT_EQ(persist->Release(), 1u);
  EXPECT_EQ(object->Count(), 1);

  // No reference on the face is left, but the pointer stays valid because the inner reference
  // keeps the object alive.
  void* out = nullptr;
  EXPECT_EQ(persist->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(outer.queries, 1) << "QueryInterface on a face must reach the aggregator";
  EXPECT_TRUE(IsEqualIID(outer.lastQuery, IID_IClassFactory));

  EXPECT_EQ(destroyed, 0);
  object->InnerRelease();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(outer.count, 1);
}

// Without an aggregator, both routes share one count: 1, 2 after the query, 3, 4, 3, then 4 and 3
// around the IUnknown query, and 2, 1, 0.
TEST(RefCountedUnknownTest, StandaloneFaceCountsLikeTheInnerUnknown) {
  int destroyed = 0;
  auto* object = new PersistObject(nullptr, &destroyed);
  object->InnerAddRef();
  IPersist* persist = nullptr;
  ASSERT_EQ(object->InnerQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(object->Count(), 2);
  EXPECT_EQ(persist->AddRef(), 3u);
  EXPECT_EQ(object->InnerAddRef(), 4u);
  EXPECT_EQ(object->InnerRelease(), 3u);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // COM identity: asking a face for IUnknown must give the same pointer as the object's own.
  EXPECT_EQ(unknown, object->AsUnknown());
  EXPECT_EQ(unknown->Release(), 3u);
  persist->Release();
  persist->Release();
  EXPECT_EQ(destroyed, 0);
  // Drops the reference first taken with InnerAddRef; either route may release it.
  EXPECT_EQ(persist->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedUnknownTest, HandOutInterfaceWithNullOutTakesNoReference) {
  auto* object = new PersistObject(nullptr);
  object->InnerAddRef();
  EXPECT_EQ(HandOutInterface(static_cast<IPersist*>(object), nullptr), E_POINTER);
  EXPECT_EQ(object->Count(), 1);
  object->InnerRelease();
}

// One interlocked operation per AddRef and Release: many threads at once lose
// no update, and the object dies exactly once at the end.
TEST(RefCountedUnknownTest, ConcurrentReferencesAreCountedExactly) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  int destroyed = 0;
  auto* object = new PersistObject(nullptr, &destroyed);
  object->InnerAddRef();
  IPersist* persist = nullptr;
  ASSERT_EQ(object->InnerQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  // The inner reference stays for the whole run, so the count moves between 1 and 17 (8 threads
  // holding two each) and can't touch zero early.
  persist->Release();
  {
    // The inner block destroys the threads before the counts are read; the checks hold only if
    // that waits for them to finish.
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.push_back(std::make_unique<TestThread>([persist, object] {
        for (int round = 0; round < kRounds; ++round) {
          persist->AddRef();
          object->InnerAddRef();
          persist->Release();
          object->InnerRelease();
        }
      }));
      ASSERT_TRUE(threads.back()->Started());
    }
  }
  EXPECT_EQ(object->Count(), 1);
  EXPECT_EQ(destroyed, 0);
  object->InnerRelease();
  EXPECT_EQ(destroyed, 1);
}

// Each object stays within one thread, so only the live count is contended: 40000 creations and as
// many destructions must cancel out.
TEST(RefCountedUnknownTest, ConcurrentCreationKeepsTheLiveCountExact) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  const LONG before = LiveObjectCount;
  {
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.push_back(std::make_unique<TestThread>([] {
        for (int round = 0; round < kRounds; ++round) {
          auto* object = new PersistObject(nullptr);
          object->InnerAddRef();
          object->InnerRelease();
        }
      }));
      ASSERT_TRUE(threads.back()->Started());
    }
  }
  EXPECT_EQ(LiveObjectCount, before);
}

// Type information handed out runs the library's code, so once loaded it
// stays for the process: not freed with the last object, nor by a client's
// surplus FreeLibrary.
TEST(DispatchLibraryTest, LoadedOnFirstNeedAndKeptForTheProcess) {
  ASSERT_EQ(LiveObjectCount, 0) << "this test owns the process's objects";
  // Holds only while nothing in this process has called LoadDispatchLibrary before, since the
  // handle is never cleared.
  ASSERT_EQ(DispatchLibraryHandle, nullptr);
  auto* first = new PersistObject(nullptr);
  first->InnerAddRef();
  const HMODULE library = LoadDispatchLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(DispatchLibraryHandle, library);
  EXPECT_NE(GetProcAddress(library, "LoadRegTypeLib"), nullptr);
  EXPECT_EQ(LoadDispatchLibrary(), library) << "loaded once";
  first->InnerRelease();
  ASSERT_EQ(LiveObjectCount, 0);
  EXPECT_EQ(DispatchLibraryHandle, library) << "freed with the last object";

  // The path is taken while the module is surely loaded. GetModuleHandleW can later look it up by
  // that path without loading it or adding a reference.
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(library, path, MAX_PATH), 0u);
  // More frees than the test made loads; an ordinary counted load could be unloaded by them, a
  // pinned one can't.
  for (int i = 0; i < 3; ++i) FreeLibrary(library);
  EXPECT_EQ(GetModuleHandleW(path), library) << "not pinned";
  EXPECT_EQ(LoadDispatchLibrary(), library);
}

}  // namespace
}  // namespace tacemo
