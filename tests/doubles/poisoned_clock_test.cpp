// The poisoned clock double: it forwards to its inner clock while alive, and
// its last Release takes its memory with it.
#include "doubles/poisoned_clock.h"

#include <windows.h>

#include <strmif.h>

#include <gtest/gtest.h>
#include <set>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/test_com.h"
#include "platform/sync_event.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

bool Committed(const void* address) {
  MEMORY_BASIC_INFORMATION info = {};
  if (VirtualQuery(address, &info, sizeof(info)) != sizeof(info)) return false;
  return info.State == MEM_COMMIT;
}

TEST(PoisonedClockTest, ForwardsToItsInnerClockAndCountsExactly) {
  auto inner = MakeDouble<FakeClock>();
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(PoisonedClock::Create(inner.Get(), &clock), S_OK);
  EXPECT_EQ(inner->RefCount(), 2) << "it holds its inner clock";
  EXPECT_EQ(PoisonedClock::InnerOf(clock.Get()), inner.Get());
  EXPECT_EQ(PoisonedClock::InnerOf(inner.Get()), nullptr);
  EXPECT_EQ(static_cast<PoisonedClock*>(clock.Get())->RefCount(), 1);

  inner->SetTime(70);
  REFERENCE_TIME now = 0;
  EXPECT_EQ(clock->GetTime(&now), S_OK);
  EXPECT_EQ(now, 70);
  SyncEvent due{TRUE};
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(50, 50, reinterpret_cast<HEVENT>(due.Handle()), &cookie), S_OK);
  EXPECT_EQ(inner->PendingAdvises(), 1);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(inner->PendingAdvises(), 0);
  EXPECT_EQ(static_cast<PoisonedClock*>(clock.Get())->Calls(), 3);
  EXPECT_EQ(clock->AddRef(), 2u);
  EXPECT_EQ(clock->Release(), 1u);
}

TEST(PoisonedClockTest, LastReleaseDecommitsItsPageAndReleasesTheInnerClock) {
  auto inner = MakeDouble<FakeClock>();
  const LONG liveBefore = PoisonedClock::LiveCount();
  IReferenceClock* clock = nullptr;
  ASSERT_EQ(PoisonedClock::Create(inner.Get(), &clock), S_OK);
  IReferenceClock* second = nullptr;
  ASSERT_EQ(PoisonedClock::Create(inner.Get(), &second), S_OK);
  EXPECT_NE(second, clock);
  EXPECT_EQ(PoisonedClock::LiveCount(), liveBefore + 2);
  ASSERT_TRUE(Committed(clock));
  EXPECT_EQ(clock->Release(), 0u);
  EXPECT_FALSE(Committed(clock)) << "a stale pointer must fault";
  EXPECT_TRUE(Committed(second)) << "each clock has a page of its own";
  EXPECT_EQ(inner->RefCount(), 2);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(inner->RefCount(), 1);
  EXPECT_EQ(PoisonedClock::LiveCount(), liveBefore);

  // A freed page waits in quarantine: not the next clock's.
  IReferenceClock* third = nullptr;
  ASSERT_EQ(PoisonedClock::Create(inner.Get(), &third), S_OK);
  EXPECT_NE(third, clock);
  EXPECT_NE(third, second);
  third->Release();
}

// A freed page comes back only after 16384 later clocks, and then always: a
// 32-bit test that makes hundreds of thousands of clocks stays within its
// address space.
TEST(PoisonedClockTest, ReusesAPageOnlyAfterItsQuarantine) {
  constexpr size_t kQuarantine = 16384;
  auto inner = MakeDouble<FakeClock>();
  std::vector<IReferenceClock*> made;
  for (size_t i = 0; i < 3 * kQuarantine; ++i) {
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(PoisonedClock::Create(inner.Get(), &clock), S_OK) << "clock " << i;
    made.push_back(clock);
    clock->Release();
  }
  for (size_t i = 1; i < kQuarantine; ++i) {
    ASSERT_NE(made[i], made[0]) << "clock " << i << " reused a page still in quarantine";
  }
  const std::set<IReferenceClock*> pages(made.begin(), made.end());
  EXPECT_LE(pages.size(), kQuarantine + 1);
  EXPECT_EQ(inner->RefCount(), 1);
}

TEST(PoisonedClockTest, RefusesBadArguments) {
  IReferenceClock* clock = nullptr;
  EXPECT_EQ(PoisonedClock::Create(nullptr, &clock), E_INVALIDARG);
  EXPECT_EQ(clock, nullptr);
  auto inner = MakeDouble<FakeClock>();
  EXPECT_EQ(PoisonedClock::Create(inner.Get(), nullptr), E_POINTER);
  EXPECT_EQ(inner->RefCount(), 1);
}

}  // namespace
}  // namespace tacemo::testing
