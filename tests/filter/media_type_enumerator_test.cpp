/*
 * Walks an output pin's media types through IEnumMediaTypes and checks positions, copies,
 * reference counts and refusals. A test proposes types on the fixture's pin, gets an enumerator
 * from that pin, and compares the results with the indexes the pin was asked for. The enumerator's
 * position and the pin's type version decide what Next, Skip and Clone answer, and Reset renews
 * both. Enumerators have to be gone before TearDown, which compares the filter's reference count
 * with the one taken in SetUp.
 */
#include "filter/media_type_enumerator.h"

#include <windows.h>

#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <gtest/gtest.h>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/malloc_spy.h"
#include "doubles/test_com.h"
#include "filter/framework_doubles.h"
#include "media/media_type_record.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::FilterHandle;
using testing::MakeType;
using testing::MallocSpy;
using testing::TaskMemoryScope;
using testing::TestFilter;
using testing::TestOutputPin;

// Frees what an enumerator handed out.
struct HandedTypes {
  // Slots that Next left empty are still null and go through DestroyTaskMediaType as well, so that
  // function has to accept null.
  ~HandedTypes() {
    for (AM_MEDIA_TYPE* type : slots) DestroyTaskMediaType(type);
  }
  AM_MEDIA_TYPE** Array() { return slots; }
  AM_MEDIA_TYPE* slots[4] = {};
};

class MediaTypeEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(MallocSpy::Get(), nullptr);
    pin = filter->AddOutputPin(L"Out");
    // Taken after the pin was added and before an enumerator exists, so a later difference comes
    // from the test body.
    baseline = filter->RefCount();
  }
  // Runs after the locals of the test body are destroyed, so their ComPtrs have already given back
  // what they held.
  void TearDown() override {
    EXPECT_EQ(filter->RefCount(), baseline) << "an enumerator kept its pin's filter";
  }

  // Three types with distinct subtypes and 12-byte blocks filled 1, 2, 3.
  void ProposeThree() {
    const GUID subtypes[] = {MEDIASUBTYPE_PCM, MEDIASUBTYPE_IEEE_FLOAT, MEDIASUBTYPE_RGB24};
    for (int i = 0; i < 3; ++i) {
      MediaTypeRecord type;
      MakeType(&type, MEDIATYPE_Audio, subtypes[i], FORMAT_WaveFormatEx, 12,
               static_cast<BYTE>(i + 1));
      pin->Propose(type);
    }
  }
  ComPtr<IEnumMediaTypes> Enumerate() {
    ComPtr<IEnumMediaTypes> types;
    // EXPECT and not ASSERT: a fatal assertion needs a function returning void.
    EXPECT_EQ(pin->EnumMediaTypes(&types), S_OK);
    return types;
  }

  // Declared before the filter, so it is constructed first and destroyed last, and the filter's
  // whole lifetime lies inside the scope.
  TaskMemoryScope memory;
  FilterHandle filter{new TestFilter};
  TestOutputPin* pin = nullptr;
  LONG baseline = 0;
};

TEST_F(MediaTypeEnumeratorTest, PinWithoutTypesYieldsNone) {
  ComPtr<IEnumMediaTypes> types = Enumerate();
  HandedTypes handed;
  // A value other than 0, so the check below proves that Next wrote the count even though it found
  // nothing.
  ULONG fetched = 7;
  EXPECT_EQ(types->Next(1, handed.Array(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Skip(1), S_FALSE);
  // The failed Next still moved on: Skip asked for the type after it.
  EXPECT_EQ(pin->proposedIndexes, (std::vector<LONG>{0, 1}));
  // This is ComPtr's Reset, which releases the enumerator; the enumerator's own Reset is called
  // with an arrow. Memory is counted only once the enumerator is gone.
  types.Reset();
  EXPECT_EQ(memory.Live(), 0);
}

TEST_F(MediaTypeEnumeratorTest, CountsAndPointersAreChecked) {
  ProposeThree();
  ComPtr<IEnumMediaTypes> types = Enumerate();
  HandedTypes handed;
  ULONG fetched = 7;
  EXPECT_EQ(types->Next(1, nullptr, &fetched), E_POINTER);
  // Asking for zero types succeeds, while asking for two without a count pointer is refused, since
  // the caller could not learn how many slots were filled.
  EXPECT_EQ(types->Next(0, handed.Array(), &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Next(2, handed.Array(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(pin->proposedIndexes.empty()) << "refused calls asked the pin";
  EXPECT_EQ(types->Next(1, handed.Array(), nullptr), S_OK) << "one type needs no count";
  EXPECT_TRUE(IsEqualGUID(handed.slots[0]->subtype, MEDIASUBTYPE_PCM));
}

TEST_F(MediaTypeEnumeratorTest, HandsOutIndependentTaskCopiesInOrder) {
  ProposeThree();
  ComPtr<IEnumMediaTypes> types = Enumerate();
  {
    // The inner scope frees both types at its end, so the pin's proposals can be examined
    // afterwards.
    HandedTypes handed;
    ULONG fetched = 0;
    ASSERT_EQ(types->Next(2, handed.Array(), &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(IsEqualGUID(handed.slots[0]->subtype, MEDIASUBTYPE_PCM));
    EXPECT_TRUE(IsEqualGUID(handed.slots[1]->subtype, MEDIASUBTYPE_IEEE_FLOAT));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      AM_MEDIA_TYPE* type = handed.slots[i];
      EXPECT_TRUE(MallocSpy::Get()->IsLive(type)) << "structure not from CoTaskMemAlloc";
      EXPECT_TRUE(MallocSpy::Get()->IsLive(type->pbFormat)) << "block not from CoTaskMemAlloc";
      EXPECT_NE(type->pbFormat, pin->proposals[i]->pbFormat);
      ASSERT_EQ(type->cbFormat, 12u);
      // The last of the 12 bytes is 1 in the first type and 2 in the second, which shows that the
      // block was copied to its end.
      EXPECT_EQ(type->pbFormat[11], i + 1);
    }
  }
  // Freeing the handed-out types left the pin's own untouched.
  EXPECT_EQ(pin->proposals[0]->pbFormat[0], 1);
  HandedTypes rest;
  ULONG fetched = 0;
  // Two of the three types are used up, so a request for two fills one slot and reports S_FALSE
  // with a count of 1.
  EXPECT_EQ(types->Next(2, rest.Array(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_TRUE(IsEqualGUID(rest.slots[0]->subtype, MEDIASUBTYPE_RGB24));
  EXPECT_EQ(types->Reset(), S_OK);
  HandedTypes again;
  ASSERT_EQ(types->Next(1, again.Array(), nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(again.slots[0]->subtype, MEDIASUBTYPE_PCM));
}

TEST_F(MediaTypeEnumeratorTest, CompanionReferenceMovesToTheCaller) {
  auto companion = testing::MakeDouble<testing::FakeClock>();
  MediaTypeRecord type;
  MakeType(&type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 4);
  type.pUnk = companion.Get();
  // The record needs a reference of its own, because ReleaseMediaTypeContents below gives one
  // back. The count goes 1, 2 here, 3 with the pin's proposal, and 2 again after the release.
  type.pUnk->AddRef();
  pin->Propose(type);
  ReleaseMediaTypeContents(&type);
  const LONG held = companion->RefCount();  // the test's and the pin's proposal
  ComPtr<IEnumMediaTypes> types = Enumerate();
  {
    // Destroying the handed type at the end of this scope has to release its companion reference,
    // taking the count from 3 back to 2.
    HandedTypes handed;
    ASSERT_EQ(types->Next(1, handed.Array(), nullptr), S_OK);
    EXPECT_EQ(handed.slots[0]->pUnk, static_cast<IUnknown*>(companion.Get()));
    EXPECT_EQ(companion->RefCount(), held + 1) << "the handed type owns one reference";
  }
  EXPECT_EQ(companion->RefCount(), held);
  pin->proposals.clear();
  EXPECT_EQ(companion->RefCount(), 1);
}

TEST_F(MediaTypeEnumeratorTest, SkipPastTheEndAndHugeCounts) {
  ProposeThree();
  ComPtr<IEnumMediaTypes> types = Enumerate();
  // Skip asks the pin only for the last type it passes. Skip(0) asks nothing, Skip(2) from 0 asks
  // for index 1 and moves to 2, and Skip(3) asks for index 4 and moves to 5 although it fails.
  // Next then asks for 5, which gives the list 1, 4, 5.
  EXPECT_EQ(types->Skip(0), S_OK);
  EXPECT_EQ(types->Skip(2), S_OK);
  EXPECT_EQ(types->Skip(3), S_FALSE);
  HandedTypes handed;
  ULONG fetched = 9;
  EXPECT_EQ(types->Next(1, handed.Array(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(pin->proposedIndexes, (std::vector<LONG>{1, 4, 5}));
  // The sum of position and count does not fit a LONG. The second call repeats this from wherever
  // the first one left the position.
  EXPECT_EQ(types->Skip(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(types->Skip(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(types->Next(1, handed.Array(), &fetched), S_FALSE);
  for (LONG index : pin->proposedIndexes) EXPECT_GE(index, 0) << "a position wrapped round";
  // Brings the position back to 0 even after the huge skips, so the first type is available again.
  types->Reset();
  ASSERT_EQ(types->Next(1, handed.Array(), nullptr), S_OK);
}

TEST_F(MediaTypeEnumeratorTest, ChangedListIsRefusedUntilReset) {
  ProposeThree();
  ComPtr<IEnumMediaTypes> types = Enumerate();
  // Stands for a pin whose type list changed after the enumerator was created; the enumerator
  // notices by the version, not by comparing types.
  ++pin->typesVersion;
  HandedTypes handed;
  ULONG fetched = 9;
  EXPECT_EQ(types->Next(1, handed.Array(), &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  // Skipping nothing succeeds even on a changed list, as it depends on no position in it.
  EXPECT_EQ(types->Skip(0), S_OK);
  // Starts non-null to prove that a failed Clone clears the caller's pointer.
  IEnumMediaTypes* clone = reinterpret_cast<IEnumMediaTypes*>(1);
  EXPECT_EQ(types->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(types->Next(1, handed.Array(), &fetched), VFW_E_ENUM_OUT_OF_SYNC)
      << "Next does not resynchronise by itself";
  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Next(1, handed.Array(), &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
}

TEST_F(MediaTypeEnumeratorTest, CloneContinuesAtThePositionAndHoldsThePin) {
  ProposeThree();
  ComPtr<IEnumMediaTypes> types = Enumerate();
  ASSERT_EQ(types->Skip(1), S_OK);
  EXPECT_EQ(types->Clone(nullptr), E_POINTER);
  const LONG before = filter->RefCount();
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(types->Clone(&clone), S_OK);
  EXPECT_EQ(filter->RefCount(), before + 1);
  HandedTypes handed;
  ASSERT_EQ(clone->Next(1, handed.Array(), nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(handed.slots[0]->subtype, MEDIASUBTYPE_IEEE_FLOAT));
  // Uses the second slot, because writing over the first would lose the type stored there and leak
  // it.
  ASSERT_EQ(types->Next(1, handed.Array() + 1, nullptr), S_OK) << "the source kept its own place";
  EXPECT_TRUE(IsEqualGUID(handed.slots[1]->subtype, MEDIASUBTYPE_IEEE_FLOAT));
  types.Reset();
  // The clone added one reference and the source gave one back, so the count equals the earlier
  // value while the clone still holds the filter.
  EXPECT_EQ(filter->RefCount(), before);
}

TEST_F(MediaTypeEnumeratorTest, QueryInterfaceAnswersItsOwnInterfaceOnly) {
  ComPtr<IEnumMediaTypes> types = Enumerate();
  EXPECT_EQ(types->QueryInterface(IID_IEnumMediaTypes, nullptr), E_POINTER);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(types->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown.Get(), types.Get());
  ComPtr<IEnumMediaTypes> same;
  ASSERT_EQ(types->QueryInterface(IID_IEnumMediaTypes, &same), S_OK);
  // The three references are types, unknown and same.
  EXPECT_EQ(testing::RefCountOf(types.Get()), 3);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(types->QueryInterface(IID_IEnumPins, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(MediaTypeEnumeratorTest, EnumeratorKeepsTheFilterAlive) {
  const LONG liveBefore = LiveObjectCount;
  auto* lone = new TestFilter;
  TestOutputPin* lonePin = lone->AddOutputPin(L"Out");
  // The test's only reference on this filter. Once it is released below, the enumerator alone
  // keeps lone and lonePin valid, and after the enumerator's release neither may be used.
  lone->AsBaseFilter()->AddRef();
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(lonePin->EnumMediaTypes(&types), S_OK);
  lone->AsBaseFilter()->Release();
  EXPECT_EQ(LiveObjectCount, liveBefore + 2)
      << "the filter and its pin went with the enumerator out";
  EXPECT_EQ(types->Release(), 0u);
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

TEST_F(MediaTypeEnumeratorTest, OutOfMemoryEndsTheListWithoutLeaks) {
  // Types without blocks: the handed-out structure is Next's only allocation.
  for (int i = 0; i < 3; ++i) {
    MediaTypeRecord type;
    MakeType(&type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL);
    pin->Propose(type);
  }
  ComPtr<IEnumMediaTypes> types = Enumerate();
  {
    HandedTypes handed;
    ULONG fetched = 0;
    // With this setting the first structure is allocated and the second fails, so a request for
    // three types ends after one.
    MallocSpy::Get()->FailAllocations(1, 1);
    const HRESULT result = types->Next(3, handed.Array(), &fetched);
    // Failing is switched off before the first check, so the assertions and the cleanup run with
    // normal allocation. That is why the result is kept in a variable.
    MallocSpy::Get()->StopFailing();
    EXPECT_EQ(result, S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_NE(handed.slots[0], nullptr);
    EXPECT_EQ(handed.slots[1], nullptr);
  }
  types.Reset();
  EXPECT_EQ(memory.Live(), 0);
}

}  // namespace
}  // namespace tacemo
