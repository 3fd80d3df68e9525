// ReleaseAfterLock: it takes references over from their pointers and gives
// each back exactly once, at its end; one object let go of again owes as many
// releases; past its slots it releases at once rather than leak.
#include "object/release_after_lock.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <optional>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/test_com.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::FakeClock;
using testing::MakeDouble;

// The double starts with the one reference of its own pointer, and held adds a second. Take moves
// that one across, so the count stays at 2 inside the block and drops to 1 only when released goes
// out of scope.
TEST(ReleaseAfterLockTest, TakesTheReferenceAndGivesItBackAtItsEnd) {
  auto clock = MakeDouble<FakeClock>();
  ComPtr<IReferenceClock> held(clock.Get());
  ComPtr<IReferenceClock> none;
  {
    ReleaseAfterLock released;
    EXPECT_TRUE(released.Empty());
    released.Take(none);  // nothing to take
    EXPECT_TRUE(released.Empty());
    released.Take(held);
    EXPECT_EQ(held, nullptr) << "the pointer keeps no reference";
    EXPECT_FALSE(released.Empty());
    EXPECT_EQ(clock->RefCount(), 2) << "released before its end";
  }
  EXPECT_EQ(clock->RefCount(), 1);
}

// A receiver let go of by each connection attempt: one slot, every reference.
TEST(ReleaseAfterLockTest, OneObjectLetGoOfAgainOwesEveryRelease) {
  auto clock = MakeDouble<FakeClock>();
  auto others = std::vector<ComPtr<FakeClock>>{MakeDouble<FakeClock>(), MakeDouble<FakeClock>(),
                                               MakeDouble<FakeClock>()};
  {
    ReleaseAfterLock released;
    // Each turn's pointer adds a reference and Take leaves it null, so its destructor gives
    // nothing back: after six turns the count is 1 + 6 = 7.
    for (int attempt = 0; attempt < 6; ++attempt) {
      ComPtr<IReferenceClock> again(clock.Get());
      released.Take(again);
    }
    // Had the six takes above used a slot each, these clocks could find none left and show 1
    // instead of 2.
    for (auto& other : others) {
      ComPtr<IReferenceClock> held(other.Get());
      released.Take(held);
    }
    EXPECT_EQ(clock->RefCount(), 7);
    for (auto& other : others) EXPECT_EQ(other->RefCount(), 2) << "each has a slot";
  }
  EXPECT_EQ(clock->RefCount(), 1);
  for (auto& other : others) EXPECT_EQ(other->RefCount(), 1);
}

TEST(ReleaseAfterLockTest, BeyondItsSlotsAnObjectIsReleasedAtOnce) {
  std::vector<ComPtr<FakeClock>> clocks;
  constexpr int kSlots = ReleaseAfterLock::kSlots;
  // The bound is inclusive: kSlots + 1 distinct clocks, one more than fits.
  for (int i = 0; i <= kSlots; ++i) clocks.push_back(MakeDouble<FakeClock>());
  {
    ReleaseAfterLock released;
    for (auto& clock : clocks) {
      ComPtr<IReferenceClock> held(clock.Get());
      released.Take(held);
    }
    for (int i = 0; i < kSlots; ++i) EXPECT_EQ(clocks[i]->RefCount(), 2);
    // Checked while released is still alive, so the 1 shows that the reference went back inside
    // Take and not at the end.
    EXPECT_EQ(clocks[kSlots]->RefCount(), 1) << "no slot left: released, not leaked";
  }
  for (auto& clock : clocks) EXPECT_EQ(clock->RefCount(), 1);
}

TEST(ReleaseAfterLockTest, TakeAllMovesEveryReferenceToTheTaker) {
  auto first = MakeDouble<FakeClock>();
  auto second = MakeDouble<FakeClock>();
  // An optional, so that reset() can end the taker while first and second are still there to be
  // counted.
  std::optional<ReleaseAfterLock> taker;
  taker.emplace();
  {
    ComPtr<IReferenceClock> held(second.Get());
    taker->Take(held);
  }
  {
    ReleaseAfterLock giver;
    ComPtr<IReferenceClock> once(first.Get());
    ComPtr<IReferenceClock> twice(first.Get());
    ComPtr<IReferenceClock> other(second.Get());
    giver.Take(once);
    giver.Take(twice);
    giver.Take(other);
    // The taker already owes one release on second, and the giver adds another. Each clock ends at
    // 1 + 2 = 3: first through once and twice, second through held and other.
    taker->TakeAll(&giver);
    EXPECT_TRUE(giver.Empty());
  }
  EXPECT_EQ(first->RefCount(), 3) << "the giver released what it handed over";
  EXPECT_EQ(second->RefCount(), 3);
  taker.reset();
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(second->RefCount(), 1);
}

}  // namespace
}  // namespace tacemo
