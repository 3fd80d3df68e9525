// The scheduler alone on the hand-driven clock: what makes the held sample
// due, what cancels it, and which clock an advise belongs to.
#include "renderer/sample_scheduler.h"

#include <vfwmsgs.h>

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "doubles/fake_clock.h"
#include "doubles/test_com.h"
#include "platform/sync_event.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

constexpr REFERENCE_TIME kBase = 1000000;
constexpr REFERENCE_TIME kStart = 500000;

// WaitUntilDue on a thread of its own.
class Waiter {
 public:
  Waiter(SampleScheduler* scheduler, HANDLE release) : scheduler(scheduler) {
    thread = std::thread([this, release] {
      result.store(this->scheduler->WaitUntilDue(release));
      done.store(true);
    });
  }
  ~Waiter() { thread.join(); }
  bool WaitDone() {
    for (int i = 0; i < 10000 && !done.load(); ++i) Sleep(1);
    return done.load();
  }
  // Until the thread is blocked in the wait, past the due-at-once check: a
  // signal from now on reaches the wait itself. False if it returned first.
  bool WaitBlocked() {
    for (int i = 0; i < 10000 && !done.load(); ++i) {
      if (scheduler->WaitUnderWay()) return true;
      Sleep(1);
    }
    return false;
  }
  // Once blocked, still blocked after a while: neither due nor released.
  // Bounded from below only, so a slow machine makes it weaker, never red.
  bool StillBlocked() {
    Sleep(30);
    return !done.load();
  }
  HRESULT Result() const { return result.load(); }

 private:
  SampleScheduler* const scheduler;  // not owned
  std::atomic<HRESULT> result{E_PENDING};
  std::atomic<bool> done{false};
  std::thread thread;
};

struct SchedulerCase {
  const char* name;
  // What happens after ScheduleAt(kBase, kStart) on clock `first`, with a
  // waiter blocked; returns the result the waiter must see.
  HRESULT(*act)
  (SampleScheduler* scheduler, FakeClock* first, FakeClock* second, SyncEvent* release);
  int firstPending;   // advises left on the first clock at the end
  int secondPending;  // and on the second
};

void PrintTo(const SchedulerCase& c, std::ostream* out) { *out << c.name; }

const SchedulerCase kCases[] = {
    {"DueOnTheClock",
     [](SampleScheduler*, FakeClock* first, FakeClock*, SyncEvent*) {
       first->SetTime(kBase + kStart);
       return S_OK;
     },
     0, 0},
    {"ReleaseWinsOverDue",
     [](SampleScheduler* scheduler, FakeClock*, FakeClock*, SyncEvent* release) {
       release->Set();
       scheduler->SignalNow();
       return VFW_E_STATE_CHANGED;
     },
     1, 0},
    {"ReleaseWinsOverTheClock",
     [](SampleScheduler*, FakeClock* first, FakeClock*, SyncEvent* release) {
       release->Set();
       first->SetTime(kBase + kStart);  // fired: the advise is spent
       return VFW_E_STATE_CHANGED;
     },
     0, 0},
    {"CancelDuringAWaitLeavesItBlockedUntilReleased",
     [](SampleScheduler* scheduler, FakeClock* first, FakeClock*, SyncEvent* release) {
       EXPECT_EQ(scheduler->Cancel(), S_OK);
       first->SetTime(kBase + kStart);  // cancelled: not due
       Sleep(30);
       release->Set();
       return VFW_E_STATE_CHANGED;
     },
     0, 0},
    {"ReArmedAfterACancel",
     [](SampleScheduler* scheduler, FakeClock* first, FakeClock*, SyncEvent*) {
       scheduler->Cancel();
       EXPECT_EQ(scheduler->ScheduleAt(kBase, kStart * 2), S_OK);
       first->SetTime(kBase + kStart);
       Sleep(30);
       first->SetTime(kBase + kStart * 2);
       return S_OK;
     },
     0, 0},
    {"ReplacedClockGetsItsUnadviseAndTheNewOneTheAdvise",
     [](SampleScheduler* scheduler, FakeClock* first, FakeClock* second, SyncEvent*) {
       scheduler->SetClock(second);
       EXPECT_EQ(first->UnadviseCalls(), 1) << "cancelled on the clock that has it";
       EXPECT_EQ(first->PendingAdvises(), 0);
       EXPECT_EQ(second->PendingAdvises(), 1);
       first->SetTime(kBase + kStart);
       Sleep(30);
       second->SetTime(kBase + kStart);
       return S_OK;
     },
     0, 0},
    {"NoClockMakesItDueAtOnce",
     [](SampleScheduler* scheduler, FakeClock*, FakeClock*, SyncEvent*) {
       scheduler->SetClock(nullptr);
       return S_OK;
     },
     0, 0},
};

class SchedulerTest : public ::testing::TestWithParam<SchedulerCase> {};

TEST_P(SchedulerTest, WaitEndsAsTheCaseSays) {
  const SchedulerCase& c = GetParam();
  auto first = MakeDouble<FakeClock>();
  auto second = MakeDouble<FakeClock>();
  SyncEvent release(TRUE);
  {
    SampleScheduler scheduler;
    scheduler.SetClock(first.Get());
    ASSERT_EQ(scheduler.ScheduleAt(kBase, kStart), S_OK);
    EXPECT_EQ(first->RefCount(), 1) << "the scheduler keeps no reference of its own";
    {
      Waiter waiter(&scheduler, release.Handle());
      ASSERT_TRUE(waiter.WaitBlocked()) << "due before its time";
      EXPECT_TRUE(waiter.StillBlocked()) << "due before its time";
      const HRESULT expected = c.act(&scheduler, first.Get(), second.Get(), &release);
      ASSERT_TRUE(waiter.WaitDone());
      EXPECT_EQ(waiter.Result(), expected);
    }
    EXPECT_EQ(first->PendingAdvises(), c.firstPending);
    EXPECT_EQ(second->PendingAdvises(), c.secondPending);
    // Whatever is left is cancelled on the clock that has it.
    scheduler.Cancel();
    EXPECT_EQ(first->PendingAdvises() + second->PendingAdvises(), 0);
  }
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(second->RefCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SchedulerCase>& info) {
                           return std::string(info.param.name);
                         });

// Due at once with no wait under way is noted for the next wait, which
// returns without looking at release (the caller's state check under its
// locks decides then); a cancel forgets it.
TEST(SampleSchedulerTest, DueAtOnceIsNotedForTheNextWaitUntilCancelled) {
  SampleScheduler scheduler;
  SyncEvent release(TRUE);
  scheduler.ScheduleNow();
  EXPECT_EQ(scheduler.WaitUntilDue(release.Handle()), S_OK);
  scheduler.ScheduleNow();
  scheduler.Cancel();
  release.Set();
  EXPECT_EQ(scheduler.WaitUntilDue(release.Handle()), VFW_E_STATE_CHANGED) << "cancelled, yet due";
}

// An advise the clock refuses leaves nothing scheduled; the next one works.
TEST(SampleSchedulerTest, RefusedAdviseSchedulesNothing) {
  auto clock = MakeDouble<FakeClock>();
  SampleScheduler scheduler;
  scheduler.SetClock(clock.Get());
  clock->FailAdvise(E_INVALIDARG);
  EXPECT_EQ(scheduler.ScheduleAt(kBase, kStart), E_INVALIDARG);
  EXPECT_FALSE(scheduler.AdvisePending());
  clock->FailAdvise(S_OK);
  EXPECT_EQ(scheduler.ScheduleAt(kBase, kStart), S_OK);
  EXPECT_TRUE(scheduler.AdvisePending());
  EXPECT_EQ(scheduler.Cancel(), S_OK);
  EXPECT_EQ(clock->PendingAdvises(), 0);
}

// Each SetClock has a number of its own, the same clock set again included,
// and the held clock comes with the run's stream start.
TEST(SampleSchedulerTest, HeldClockComesWithItsNumberAndTheStreamStart) {
  auto clock = MakeDouble<FakeClock>();
  SampleScheduler scheduler;
  LONG number = -1;
  REFERENCE_TIME start = -1;
  EXPECT_EQ(scheduler.HoldClock(&number, &start), nullptr);
  const LONG first = number;
  scheduler.SetClock(clock.Get());
  scheduler.SetStreamStart(kBase);
  {
    ComPtr<IReferenceClock> held = scheduler.HoldClock(&number, &start);
    EXPECT_EQ(held.Get(), clock.Get());
    EXPECT_EQ(clock->RefCount(), 2) << "the pin's own reference";
    EXPECT_EQ(number, first + 1);
    EXPECT_EQ(start, kBase);
  }
  EXPECT_EQ(clock->RefCount(), 1);
  scheduler.SetClock(clock.Get());
  scheduler.HoldClock(&number, nullptr);
  EXPECT_EQ(number, first + 2);
  scheduler.SetClock(nullptr);
  EXPECT_EQ(scheduler.HoldClock(&number, nullptr), nullptr);
  EXPECT_EQ(number, first + 3);
}

}  // namespace
}  // namespace tacemo::testing
