/*
 * Walks a filter's pins through IEnumPins and checks order, references, and behaviour when the set
 * of pins changes. The enumerator keeps a position and remembers the pins it has handed out. After
 * a change Next starts over by itself and passes over the remembered pins, while Skip and Clone
 * refuse until Reset. Pins and enumerators both hold the filter, so a test has to release
 * everything before TearDown expects a count of 1.
 */
#include "filter/pin_enumerator.h"

#include <windows.h>

#include <vfwmsgs.h>

#include <gtest/gtest.h>
#include <vector>
#include <wrl/client.h>

#include "doubles/test_com.h"
#include "filter/filter_core_test_access.h"
#include "filter/framework_doubles.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::FilterHandle;
using testing::TestFilter;

// Releases what Next handed out.
struct PinSlots {
  ~PinSlots() {
    for (IPin* pin : slots) {
      // Slots that Next did not fill are null and have nothing to release.
      if (pin) pin->Release();
    }
  }
  IPin** Array() { return slots; }
  IPin* slots[4] = {};
};

class PinEnumeratorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The remaining reference is the fixture's own handle. Locals of the test body are gone by
    // now.
    EXPECT_EQ(filter->RefCount(), 1) << "a reference on the filter was not given back";
  }
  ComPtr<IEnumPins> Enumerate() {
    ComPtr<IEnumPins> pins;
    EXPECT_EQ(filter->AsBaseFilter()->EnumPins(&pins), S_OK);
    return pins;
  }
  // Returns a pointer without a reference, for comparison only, so it does not disturb the counts
  // being checked.
  IPin* PinFace(LONG index) { return filter->PinAt(index)->AsPin(); }

  FilterHandle filter{new TestFilter};
};

TEST_F(PinEnumeratorTest, OnePinComesOnceWithAReference) {
  filter->AddInputPin(L"In");
  ComPtr<IEnumPins> pins = Enumerate();
  PinSlots slots;
  const LONG before = filter->RefCount();
  ASSERT_EQ(pins->Next(1, slots.Array(), nullptr), S_OK);
  EXPECT_EQ(slots.slots[0], PinFace(0));
  EXPECT_EQ(filter->RefCount(), before + 1) << "the pin's reference counts on the filter";
  EXPECT_EQ(pins->Next(1, slots.Array() + 1, nullptr), S_FALSE);
  EXPECT_EQ(slots.slots[1], nullptr);
}

TEST_F(PinEnumeratorTest, CountsAndPointersAreChecked) {
  filter->AddInputPin(L"In");
  ComPtr<IEnumPins> pins = Enumerate();
  PinSlots slots;
  ULONG fetched = 9;
  EXPECT_EQ(pins->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(pins->Next(2, slots.Array(), nullptr), E_INVALIDARG);
  // Asking for zero pins gives S_FALSE here, and the position stays at the first pin, as the next
  // call shows.
  EXPECT_EQ(pins->Next(0, slots.Array(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Two pins are asked for and one exists, so the call fills one slot, counts 1 and reports
  // S_FALSE.
  EXPECT_EQ(pins->Next(2, slots.Array(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(slots.slots[0], PinFace(0));
  EXPECT_EQ(slots.slots[1], nullptr);
}

TEST_F(PinEnumeratorTest, SkipStaysWithinThePins) {
  filter->AddInputPin(L"In");
  ComPtr<IEnumPins> pins = Enumerate();
  EXPECT_EQ(pins->Skip(0), S_OK);
  // A skip beyond the end is refused as a whole and not shortened. With one pin, Skip(2) leaves
  // the position at 0, and the largest ULONG must not wrap round to a small position.
  EXPECT_EQ(pins->Skip(2), S_FALSE);
  EXPECT_EQ(pins->Skip(0xFFFFFFFFu), S_FALSE);
  PinSlots slots;
  ASSERT_EQ(pins->Next(1, slots.Array(), nullptr), S_OK) << "a refused skip did not move";
  pins->Reset();
  // Exactly as many as there are pins is allowed and puts the position at the end, where one more
  // is refused.
  EXPECT_EQ(pins->Skip(1), S_OK);
  EXPECT_EQ(pins->Skip(1), S_FALSE);
  EXPECT_EQ(pins->Next(1, slots.Array() + 1, nullptr), S_FALSE);
}

TEST_F(PinEnumeratorTest, ResetReturnsEveryPinAgain) {
  filter->AddInputPin(L"A");
  filter->AddOutputPin(L"B");
  ComPtr<IEnumPins> pins = Enumerate();
  {
    PinSlots slots;
    ULONG fetched = 0;
    ASSERT_EQ(pins->Next(2, slots.Array(), &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(slots.slots[0], PinFace(0));
    EXPECT_EQ(slots.slots[1], PinFace(1));
  }
  EXPECT_EQ(pins->Reset(), S_OK);
  PinSlots again;
  ULONG fetched = 0;
  // Asks for one pin more than exist, to show that both come again and no third one does.
  ASSERT_EQ(pins->Next(3, again.Array(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
}

TEST_F(PinEnumeratorTest, GrownPinSetGivesOnlyTheNewPin) {
  filter->AddInputPin(L"A");
  filter->AddInputPin(L"B");
  ComPtr<IEnumPins> pins = Enumerate();
  // Opened before the change and left unused, to show how Skip and Clone treat an outdated
  // enumerator.
  ComPtr<IEnumPins> idle = Enumerate();
  PinSlots first;
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(2, first.Array(), &fetched), S_OK);

  filter->AddOutputPin(L"C");
  // Signals the change to enumerators, apart from adding the pin itself.
  FilterCoreTestAccess::ChangePins(filter.get());
  PinSlots grown;
  // Next adapts to the new set by starting over. A and B are remembered and passed over, so a
  // request for three yields only C.
  ASSERT_EQ(pins->Next(3, grown.Array(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(grown.slots[0], PinFace(2));

  EXPECT_EQ(idle->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  IEnumPins* clone = reinterpret_cast<IEnumPins*>(1);
  EXPECT_EQ(idle->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(idle->Reset(), S_OK);
  // After Reset the enumerator knows the new set, and all three pins can be passed.
  EXPECT_EQ(idle->Skip(3), S_OK);
}

TEST_F(PinEnumeratorTest, EveryPinHandedOutIsRememberedAcrossAChangeAndByAClone) {
  constexpr LONG kPins = 9;  // more than a first handful
  for (LONG i = 0; i < kPins; ++i) filter->AddInputPin(L"P");
  ComPtr<IEnumPins> pins = Enumerate();
  for (LONG i = 0; i < kPins; ++i) {
    IPin* pin = nullptr;
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    // Released at once, so the enumerator's memory of the pin cannot depend on a reference held by
    // the caller.
    pin->Release();
  }
  ComPtr<IEnumPins> clone;
  // Cloned before the change, so the copy must carry all nine remembered pins and then adapt on
  // its own.
  ASSERT_EQ(pins->Clone(&clone), S_OK);
  filter->AddOutputPin(L"New");
  FilterCoreTestAccess::ChangePins(filter.get());
  for (IEnumPins* each : {pins.Get(), clone.Get()}) {
    IPin* pin = nullptr;
    ASSERT_EQ(each->Next(1, &pin, nullptr), S_OK);
    EXPECT_EQ(pin, PinFace(kPins));
    pin->Release();
    EXPECT_EQ(each->Next(1, &pin, nullptr), S_FALSE) << "a pin came twice";
  }
}

TEST_F(PinEnumeratorTest, MissingPinFailsNextAndTakesBackItsPins) {
  filter->AddInputPin(L"A");
  // Index 1 now counts as a pin but yields none. Next takes pin 0, fails at the hole and has to
  // release pin 0 again.
  filter->AddHole();
  ComPtr<IEnumPins> pins = Enumerate();
  PinSlots slots;
  ULONG fetched = 9;
  const LONG before = filter->RefCount();
  EXPECT_EQ(pins->Next(2, slots.Array(), &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(slots.slots[0], nullptr) << "a failed Next hands out nothing";
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(filter->RefCount(), before);
  // Not remembered as handed out: after a change of the set it comes again.
  FilterCoreTestAccess::ChangePins(filter.get());
  // Asks for one pin only, so the call ends before it reaches the hole.
  ASSERT_EQ(pins->Next(1, slots.Array(), nullptr), S_OK);
  EXPECT_EQ(slots.slots[0], PinFace(0));
}

TEST_F(PinEnumeratorTest, CloneContinuesAndRemembersWhatWasHandedOut) {
  filter->AddInputPin(L"A");
  filter->AddInputPin(L"B");
  ComPtr<IEnumPins> pins = Enumerate();
  PinSlots slots;
  ASSERT_EQ(pins->Next(1, slots.Array(), nullptr), S_OK);
  EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
  const LONG before = filter->RefCount();
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(&clone), S_OK);
  EXPECT_EQ(filter->RefCount(), before + 1) << "the clone holds its own reference";
  filter->AddInputPin(L"C");
  FilterCoreTestAccess::ChangePins(filter.get());
  PinSlots cloned;
  ULONG fetched = 0;
  // The clone had passed A when the set changed. It starts over, skips A and returns B and C, two
  // of the three requested.
  ASSERT_EQ(clone->Next(3, cloned.Array(), &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u) << "the pin handed out before the clone is not returned again";
  EXPECT_EQ(cloned.slots[0], PinFace(1));
  EXPECT_EQ(cloned.slots[1], PinFace(2));
}

TEST_F(PinEnumeratorTest, QueryInterfaceAnswersItsOwnInterfaceOnly) {
  ComPtr<IEnumPins> pins = Enumerate();
  EXPECT_EQ(pins->QueryInterface(IID_IEnumPins, nullptr), E_POINTER);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(pins->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
  EXPECT_EQ(unknown.Get(), pins.Get());
  // The two references are pins and unknown.
  EXPECT_EQ(testing::RefCountOf(pins.Get()), 2);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(pins->QueryInterface(IID_IEnumMediaTypes, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(PinEnumeratorLifetimeTest, EnumeratorKeepsTheFilterAlive) {
  const LONG liveBefore = LiveObjectCount;
  auto* filter = new TestFilter;
  filter->AddInputPin(L"In");
  // The test's only reference on the filter. After its release the enumerator holds the filter,
  // and later the pin does, so the raw filter pointer must not be used past the last release.
  filter->AsBaseFilter()->AddRef();
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->AsBaseFilter()->EnumPins(&pins), S_OK);
  EXPECT_EQ(filter->AsBaseFilter()->Release(), 1u);
  EXPECT_EQ(LiveObjectCount, liveBefore + 2);
  IPin* pin = nullptr;
  ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
  // The enumerator itself ends here, but the filter stays because the pin handed out counts on it.
  EXPECT_EQ(pins->Release(), 0u);
  EXPECT_EQ(LiveObjectCount, liveBefore + 2) << "the pin's reference keeps the filter";
  pin->Release();
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

}  // namespace
}  // namespace tacemo
