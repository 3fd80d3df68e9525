// The stand-in's reference clock: its advise thread driven by a counter the
// test moves by hand (what fires, in which order, at which counter, and what
// the thread waits for after a bend), argument checks, the lifetime of the
// thread, and against the real performance counter: hundreds of advises,
// races of advise and unadvise from many threads, many clocks, and the rate.
#include "platform/counter_clock.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/counter_clock_access.h"
#include "doubles/hand_counter.h"
#include "doubles/test_com.h"
#include "object/ref_counted_unknown.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

constexpr LONGLONG kTenMhz = 10000000;  // ticks are 100 ns units
constexpr LONGLONG kStart = 1000000;    // the hand counter at creation; the clock shows the same
constexpr REFERENCE_TIME kMs = 10000;
constexpr LONGLONG kNoBound = CounterSource::kNoBound;

bool Signaled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

// References on object besides the caller's.
ULONG OtherReferences(IUnknown* object) {
  object->AddRef();
  return object->Release() - 1;
}

// Manual-reset events, closed at the end.
class Events {
 public:
  explicit Events(size_t count) {
    for (size_t i = 0; i < count; ++i)
      handles.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  ~Events() {
    for (HANDLE handle : handles) CloseHandle(handle);
  }
  HEVENT operator[](size_t i) const { return reinterpret_cast<HEVENT>(handles[i]); }
  HANDLE Handle(size_t i) const { return handles[i]; }
  size_t size() const { return handles.size(); }

 private:
  std::vector<HANDLE> handles;
};

// The first counter, from anchor on, at which a clock at ppm that shows
// anchorTime at anchor reaches due, for a 10 MHz counter: written apart from
// the clock's own arithmetic, as a search over e + e * ppm / 10^6.
LONGLONG ExpectedCounter(LONGLONG anchor, REFERENCE_TIME anchorTime, REFERENCE_TIME due, LONG ppm) {
  const LONGLONG wanted = due - anchorTime;
  LONGLONG low = 0, high = 1LL << 40;  // the tests' times are far shorter
  while (low < high) {
    const LONGLONG mid = low + (high - low) / 2;
    const LONGLONG scaled = mid + mid * ppm / 1000000;
    if (scaled >= wanted) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return anchor + low;
}

// Waits until the clock's advise thread has ended: by its handle, then the
// live-object count, which counts the state it shared with the clock.
void ReleaseAndExpectThreadGone(ComPtr<CounterClock>& clock, LONG liveBefore) {
  const DWORD id = CounterClockTestAccess::AdviseThreadId(clock.Get());
  const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
  ASSERT_NE(thread, nullptr);
  clock.Reset();
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "the advise thread lives on";
  CloseHandle(thread);
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

// A clock on a hand counter at 10 MHz; the teardown releases it and checks
// that its thread has gone.
class HandClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = LiveObjectCount;
    ASSERT_EQ(CounterClock::Create(&counter, clock.GetAddressOf()), S_OK);
    ASSERT_EQ(clock.As(&control), S_OK);
    ASSERT_TRUE(counter.Settle());
  }
  void TearDown() override {
    control.Reset();
    if (clock) ReleaseAndExpectThreadGone(clock, liveBefore);
  }
  // Moves the counter and waits until the advise thread has looked.
  void SetCounter(LONGLONG value) {
    counter.Set(value);
    ASSERT_TRUE(counter.Settle());
  }

  HandCounter counter{kTenMhz, kStart};  // outlives the clock's thread: see TearDown
  LONG liveBefore = 0;
  ComPtr<CounterClock> clock;
  ComPtr<ITacemoClockControl> control;
};

TEST_F(HandClockTest, StartsAtTheCountersTimeAndSaysWhenItHasNotMoved) {
  REFERENCE_TIME time = 0;
  EXPECT_EQ(clock->GetTime(&time), S_OK);
  EXPECT_EQ(time, kStart);
  EXPECT_EQ(clock->GetTime(&time), S_FALSE) << "the same time again";
  counter.Advance(1);
  EXPECT_EQ(clock->GetTime(&time), S_OK);
  EXPECT_EQ(time, kStart + 1);
  ASSERT_EQ(control->Stall(TRUE), S_OK);
  counter.Advance(5000);
  EXPECT_EQ(clock->GetTime(&time), S_FALSE) << "stalled";
  EXPECT_EQ(time, kStart + 1);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST_F(HandClockTest, AnswersItsTwoInterfacesAsOneObject) {
  ComPtr<IUnknown> fromClock, fromControl;
  ASSERT_EQ(clock->QueryInterface(IID_PPV_ARGS(&fromClock)), S_OK);
  ASSERT_EQ(control->QueryInterface(IID_PPV_ARGS(&fromControl)), S_OK);
  EXPECT_EQ(fromClock.Get(), fromControl.Get());
  ComPtr<IReferenceClock> back;
  ASSERT_EQ(control.As(&back), S_OK);
  EXPECT_EQ(back.Get(), static_cast<IReferenceClock*>(clock.Get()));
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(clock->QueryInterface(IID_IMediaFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(clock->QueryInterface(IID_IReferenceClock, nullptr), E_POINTER);
  back.Reset();
  fromClock.Reset();
  fromControl.Reset();
  EXPECT_EQ(OtherReferences(static_cast<IReferenceClock*>(clock.Get())), 1u) << "the control's";
}

TEST_F(HandClockTest, RefusesBadArgumentsAndChangesNothing) {
  Events events(1);
  const HSEMAPHORE semaphore =
      reinterpret_cast<HSEMAPHORE>(CreateSemaphoreW(nullptr, 0, 100, nullptr));
  // No handle: a closed one's value may be taken again at any moment (a
  // thread that starts takes one).
  const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x0ffffffc));
  const LONGLONG largest = 0x7fffffffffffffffLL;
  DWORD_PTR cookie = 77;
  LONG ppm = 0;
  BOOL stalled = FALSE;
  REFERENCE_TIME stepped = 0;
  const struct {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"AdviseTimeNullCookie", [&] { return clock->AdviseTime(kStart, 10, events[0], nullptr); },
       E_POINTER},
      {"AdviseTimeNullEvent", [&] { return clock->AdviseTime(kStart, 10, 0, &cookie); },
       E_INVALIDARG},
      {"AdviseTimeSumPastTheLargest",
       [&] { return clock->AdviseTime(largest, 1, events[0], &cookie); }, E_INVALIDARG},
      {"AdviseTimeSumBelowTheSmallest",
       [&] { return clock->AdviseTime(-largest - 1, -1, events[0], &cookie); }, E_INVALIDARG},
      {"AdviseTimeBadEventAhead",
       [&] { return clock->AdviseTime(kStart, kMs, reinterpret_cast<HEVENT>(bogus), &cookie); },
       E_INVALIDARG},
      {"AdviseTimeBadEventDue",
       [&] { return clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(bogus), &cookie); },
       E_INVALIDARG},
      {"AdvisePeriodicNullCookie",
       [&] { return clock->AdvisePeriodic(kStart, kMs, semaphore, nullptr); }, E_POINTER},
      {"AdvisePeriodicZeroPeriod",
       [&] { return clock->AdvisePeriodic(kStart, 0, semaphore, &cookie); }, E_INVALIDARG},
      {"AdvisePeriodicNegativePeriod",
       [&] { return clock->AdvisePeriodic(kStart, -kMs, semaphore, &cookie); }, E_INVALIDARG},
      {"AdvisePeriodicNullSemaphore",
       [&] { return clock->AdvisePeriodic(kStart, kMs, 0, &cookie); }, E_INVALIDARG},
      {"AdvisePeriodicBadSemaphore",
       [&] {
         return clock->AdvisePeriodic(kStart, kMs, reinterpret_cast<HSEMAPHORE>(bogus), &cookie);
       },
       E_INVALIDARG},
      {"UnadviseNoCookie", [&] { return clock->Unadvise(0); }, S_FALSE},
      {"UnadviseUnknownCookie", [&] { return clock->Unadvise(123456); }, S_FALSE},
      {"RateAboveTheLimit", [&] { return control->SetRateOffsetPpm(100001); }, E_INVALIDARG},
      {"RateBelowTheLimit", [&] { return control->SetRateOffsetPpm(-100001); }, E_INVALIDARG},
      {"StepBackwards", [&] { return control->Step(-1); }, E_INVALIDARG},
      {"StepPastTheLargestTime", [&] { return control->Step(largest - kStart + 1); }, E_INVALIDARG},
      {"SettingsNullRate", [&] { return control->GetSettings(nullptr, &stalled, &stepped); },
       E_POINTER},
      {"SettingsNullStalled", [&] { return control->GetSettings(&ppm, nullptr, &stepped); },
       E_POINTER},
      {"SettingsNullStepped", [&] { return control->GetSettings(&ppm, &stalled, nullptr); },
       E_POINTER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cookie = 77;
    EXPECT_EQ(c.call(), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_TRUE(cookie == 0 || cookie == 77) << "no cookie for a refusal";
    }
  }
  EXPECT_EQ(CounterClockTestAccess::PendingAdvises(clock.Get()), 0);
  ASSERT_EQ(control->GetSettings(&ppm, &stalled, &stepped), S_OK);
  EXPECT_EQ(ppm, 0);
  EXPECT_EQ(stalled, FALSE);
  EXPECT_EQ(stepped, 0);
  REFERENCE_TIME time = 0;
  clock->GetTime(&time);
  EXPECT_EQ(time, kStart);
  EXPECT_FALSE(Signaled(events.Handle(0)));
  CloseHandle(reinterpret_cast<HANDLE>(semaphore));
}

TEST_F(HandClockTest, LimitsAndSettingsAreWhatWasSet) {
  EXPECT_EQ(control->SetRateOffsetPpm(TACEMO_CLOCK_MAX_RATE_OFFSET_PPM), S_OK);
  EXPECT_EQ(control->SetRateOffsetPpm(-TACEMO_CLOCK_MAX_RATE_OFFSET_PPM), S_OK);
  EXPECT_EQ(control->Stall(TRUE), S_OK);
  EXPECT_EQ(control->Stall(TRUE), S_FALSE);
  EXPECT_EQ(control->Step(3 * kMs), S_OK);
  EXPECT_EQ(control->Step(0), S_OK);
  EXPECT_EQ(control->Step(2 * kMs), S_OK);
  LONG ppm = 0;
  BOOL stalled = FALSE;
  REFERENCE_TIME stepped = 0;
  ASSERT_EQ(control->GetSettings(&ppm, &stalled, &stepped), S_OK);
  EXPECT_EQ(ppm, -100000);
  EXPECT_EQ(stalled, TRUE);
  EXPECT_EQ(stepped, 5 * kMs);
  EXPECT_EQ(control->Stall(FALSE), S_OK);
  ASSERT_EQ(control->GetSettings(&ppm, &stalled, &stepped), S_OK);
  EXPECT_EQ(stalled, FALSE);
}

struct PaceCase {
  const char* name;
  LONG ppm;
};

void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }

class AdviseOrderTest : public HandClockTest, public ::testing::WithParamInterface<PaceCase> {};

// Advised out of order, two at the same time: each fires at exactly the
// first counter at which its time has come, the earlier first, equal times
// together, and the thread asks to be woken at exactly the next one's counter.
TEST_P(AdviseOrderTest, AdvisesFireInOrderAtTheirCounters) {
  ASSERT_EQ(control->SetRateOffsetPpm(GetParam().ppm), S_OK);
  const REFERENCE_TIME offsets[] = {30000, 10000, 55555, 10000, 20000, 1};
  Events events(sizeof(offsets) / sizeof(offsets[0]));
  for (size_t i = 0; i < events.size(); ++i) {
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(kStart, offsets[i], events[i], &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
  }
  ASSERT_TRUE(counter.Settle());
  std::vector<REFERENCE_TIME> dues(offsets, offsets + events.size());
  std::sort(dues.begin(), dues.end());
  dues.erase(std::unique(dues.begin(), dues.end()), dues.end());
  for (const REFERENCE_TIME due : dues) {
    SCOPED_TRACE("due at +" + std::to_string(due));
    const LONGLONG at = ExpectedCounter(kStart, kStart, kStart + due, GetParam().ppm);
    ASSERT_EQ(counter.WaitingFor(), at);
    SetCounter(at - 1);
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(Signaled(events.Handle(i)), offsets[i] < due) << "advise " << i << ", one early";
    }
    EXPECT_EQ(counter.WaitingFor(), at);
    SetCounter(at);
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(Signaled(events.Handle(i)), offsets[i] <= due) << "advise " << i;
    }
  }
  EXPECT_EQ(counter.WaitingFor(), kNoBound);
  EXPECT_EQ(CounterClockTestAccess::PendingAdvises(clock.Get()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paces, AdviseOrderTest,
    ::testing::Values(PaceCase{"CounterPace", 0}, PaceCase{"PlusTenThousandPpm", 10000},
                      PaceCase{"MinusTenPercent", -100000}, PaceCase{"PlusOddPpm", 333}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

// An advise 1 s ahead, bent halfway: the thread waits for the counter the
// bend gives it, or fires at once when a step took the clock past it.
struct BendCase {
  const char* name;
  std::function<HRESULT(ITacemoClockControl*)> bend;
  LONGLONG waitAfter;  // the counter the thread then waits for
  bool firedByBend;
};

void PrintTo(const BendCase& c, std::ostream* out) { *out << c.name; }

constexpr LONGLONG kHalf = kStart + 5000000;

const BendCase kBends[] = {
    // The half second left, at 1.1: 4,545,454.5 ticks, so the 4,545,455th.
    {"RateRaised", [](ITacemoClockControl* c) { return c->SetRateOffsetPpm(100000); },
     kHalf + 4545455, false},
    // At 0.9, rounded towards the counter's own pace: 5,555,555 ticks make
    // 5,555,555 - 555,555 units.
    {"RateLowered", [](ITacemoClockControl* c) { return c->SetRateOffsetPpm(-100000); },
     kHalf + 5555555, false},
    {"SteppedShort", [](ITacemoClockControl* c) { return c->Step(2000000); }, kHalf + 3000000,
     false},
    {"SteppedToIt", [](ITacemoClockControl* c) { return c->Step(5000000); }, kNoBound, true},
    {"SteppedPast", [](ITacemoClockControl* c) { return c->Step(60000000); }, kNoBound, true},
    {"Stalled", [](ITacemoClockControl* c) { return c->Stall(TRUE); }, kNoBound, false},
};

class BendTest : public HandClockTest, public ::testing::WithParamInterface<BendCase> {};

TEST_P(BendTest, APendingAdviseFollowsTheBend) {
  const BendCase& c = GetParam();
  Events events(1);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(kStart, 10000000, events[0], &cookie), S_OK);
  SetCounter(kHalf);
  ASSERT_EQ(counter.WaitingFor(), kStart + 10000000);
  ASSERT_EQ(c.bend(control.Get()), S_OK);
  ASSERT_TRUE(counter.Settle());
  EXPECT_EQ(counter.WaitingFor(), c.waitAfter);
  EXPECT_EQ(Signaled(events.Handle(0)), c.firedByBend);
  if (c.waitAfter == kNoBound) {
    // Stalled: far past where it was due, nothing fires.
    SetCounter(kHalf + 100 * kTenMhz);
    EXPECT_EQ(Signaled(events.Handle(0)), c.firedByBend);
    return;
  }
  SetCounter(c.waitAfter - 1);
  EXPECT_FALSE(Signaled(events.Handle(0)));
  SetCounter(c.waitAfter);
  EXPECT_TRUE(Signaled(events.Handle(0)));
}

INSTANTIATE_TEST_SUITE_P(Bends, BendTest, ::testing::ValuesIn(kBends),
                         [](const ::testing::TestParamInfo<BendCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HandClockTest, AStalledClockFiresOnlyOnceResumedAndAtItsPace) {
  Events events(1);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(kStart, 10000000, events[0], &cookie), S_OK);
  SetCounter(kHalf);
  ASSERT_EQ(control->Stall(TRUE), S_OK);
  SetCounter(kHalf + 100 * kTenMhz);
  EXPECT_FALSE(Signaled(events.Handle(0)));
  ASSERT_EQ(control->Stall(FALSE), S_OK);
  ASSERT_TRUE(counter.Settle());
  EXPECT_EQ(counter.WaitingFor(), kHalf + 100 * kTenMhz + 5000000);
  SetCounter(kHalf + 100 * kTenMhz + 5000000);
  EXPECT_TRUE(Signaled(events.Handle(0)));
}

TEST_F(HandClockTest, AnAdviseAlreadyDueFiresWithinTheCall) {
  Events events(2);
  DWORD_PTR first = 0, second = 0;
  ASSERT_EQ(clock->AdviseTime(kStart, 0, events[0], &first), S_OK);
  EXPECT_TRUE(Signaled(events.Handle(0)));
  ASSERT_EQ(clock->AdviseTime(-5 * kMs, 0, events[1], &second), S_OK);
  EXPECT_TRUE(Signaled(events.Handle(1)));
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(clock->Unadvise(first), S_FALSE) << "fired";
  EXPECT_EQ(CounterClockTestAccess::PendingAdvises(clock.Get()), 0);
}

TEST_F(HandClockTest, UnadviseCancelsOnceAndACancelledAdviseNeverFires) {
  Events events(2);
  DWORD_PTR cancelled = 0, fired = 0;
  ASSERT_EQ(clock->AdviseTime(kStart, 100, events[0], &cancelled), S_OK);
  ASSERT_EQ(clock->AdviseTime(kStart, 100, events[1], &fired), S_OK);
  EXPECT_EQ(clock->Unadvise(cancelled), S_OK);
  EXPECT_EQ(clock->Unadvise(cancelled), S_FALSE);
  SetCounter(kStart + 1000);
  EXPECT_FALSE(Signaled(events.Handle(0)));
  EXPECT_TRUE(Signaled(events.Handle(1)));
  EXPECT_EQ(clock->Unadvise(fired), S_FALSE) << "a one-shot advise that fired is gone";
}

// The caller closes its event while the advise is pending, and a new event
// may get the same handle value: the clock signals its own duplicate, never
// whatever the value names by then. And a periodic advise whose start is as
// far back as can be.
TEST_F(HandClockTest, ABadHandleNeverHitsAnotherObject) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(kStart, 100, reinterpret_cast<HEVENT>(first), &cookie), S_OK);
  CloseHandle(first);
  // New events until one takes the closed value (or a thousand did not).
  std::vector<HANDLE> later;
  while (later.size() < 1000) {
    later.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (later.back() == first) break;
  }
  SetCounter(kStart + 1000);
  for (size_t i = 0; i < later.size(); ++i) EXPECT_FALSE(Signaled(later[i])) << i;
  EXPECT_EQ(CounterClockTestAccess::PendingAdvises(clock.Get()), 0);
  // A far-past start releases the periods at once, without overflow.
  const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
  ASSERT_EQ(clock->AdvisePeriodic(-0x7fffffffffffffffLL, 0x100000000000000LL,
                                  reinterpret_cast<HSEMAPHORE>(semaphore), &cookie),
            S_OK);
  ASSERT_TRUE(counter.Settle());
  LONG count = 0;
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &count));
  EXPECT_EQ(count, 129) << "the start and the 128 periods after it up to now";
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  CloseHandle(semaphore);
  for (HANDLE event : later) CloseHandle(event);
}

TEST_F(HandClockTest, APeriodicAdviseReleasesOncePerPeriodPassed) {
  const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  auto taken = [semaphore] {
    int count = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++count;
    return count;
  };
  DWORD_PTR cookie = 0;
  ASSERT_EQ(
      clock->AdvisePeriodic(kStart + 1000, 500, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie),
      S_OK);
  ASSERT_TRUE(counter.Settle());
  EXPECT_EQ(counter.WaitingFor(), kStart + 1000);
  SetCounter(kStart + 999);
  EXPECT_EQ(taken(), 0);
  SetCounter(kStart + 1000);
  EXPECT_EQ(taken(), 1) << "the first at the start time";
  SetCounter(kStart + 1499);
  EXPECT_EQ(taken(), 0);
  SetCounter(kStart + 1500);
  EXPECT_EQ(taken(), 1);
  // To 3,250: the periods due at 2,000, 2,500 and 3,000 at once.
  ASSERT_EQ(control->Step(1750), S_OK);
  ASSERT_TRUE(counter.Settle());
  EXPECT_EQ(taken(), 3);
  EXPECT_EQ(counter.WaitingFor(), kStart + 1500 + 250);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  SetCounter(kStart + 100000);
  EXPECT_EQ(taken(), 0);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
  CloseHandle(semaphore);
}

TEST_F(HandClockTest, APeriodicAdvisePastTheSemaphoresMaximumStillReleasesOne) {
  const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(
      clock->AdvisePeriodic(kStart + 10, 10, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie),
      S_OK);
  SetCounter(kStart + 1000);  // a hundred periods
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(counter.WaitingFor(), kStart + 1010) << "and goes on from the time it reached";
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  CloseHandle(semaphore);
}

// Pending advises are dropped by the last Release, never fired, and the
// thread ends by itself.
TEST_F(HandClockTest, TheLastReleaseDropsPendingAdvisesAndTheThreadEnds) {
  Events events(200);
  const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  for (size_t i = 0; i < events.size(); ++i) {
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(kStart, 1000 + static_cast<REFERENCE_TIME>(i), events[i], &cookie),
              S_OK);
  }
  for (int i = 0; i < 20; ++i) {
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdvisePeriodic(kStart + 500, 100 + i, reinterpret_cast<HSEMAPHORE>(semaphore),
                                    &cookie),
              S_OK);
  }
  ASSERT_TRUE(counter.Settle());
  EXPECT_EQ(CounterClockTestAccess::PendingAdvises(clock.Get()), 220);
  control.Reset();
  ReleaseAndExpectThreadGone(clock, liveBefore);
  counter.Set(kStart + 1000 * kTenMhz);
  Sleep(50);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_FALSE(Signaled(events.Handle(i))) << i;
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

// Against the real performance counter.
class RealClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = LiveObjectCount;
    ASSERT_EQ(CounterClock::Create(nullptr, clock.GetAddressOf()), S_OK);
  }
  void TearDown() override {
    if (clock) ReleaseAndExpectThreadGone(clock, liveBefore);
  }
  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    return now;
  }

  LONG liveBefore = 0;
  ComPtr<CounterClock> clock;
};

// Four hundred advises over the next 400 ms in random order: all fire, and
// none early. Whatever is seen signalled before a reading of the clock must
// be due by that reading.
TEST_F(RealClockTest, HundredsOfAdvisesAllFireAndNoneEarly) {
  constexpr size_t kCount = 400;
  Events events(kCount);
  std::vector<REFERENCE_TIME> dues(kCount);
  ULONGLONG seed = 7;
  const REFERENCE_TIME base = Now();
  for (size_t i = 0; i < kCount; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    dues[i] = base + 5 * kMs + static_cast<REFERENCE_TIME>((seed >> 33) % (400 * kMs));
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(dues[i], 0, events[i], &cookie), S_OK);
  }
  size_t early = 0;
  std::vector<bool> seen(kCount, false);
  const DWORD start = GetTickCount();
  size_t fired = 0;
  while (fired < kCount && GetTickCount() - start < 20000) {
    std::vector<size_t> signaled;
    for (size_t i = 0; i < kCount; ++i) {
      if (!seen[i] && Signaled(events.Handle(i))) signaled.push_back(i);
    }
    const REFERENCE_TIME now = Now();
    for (const size_t i : signaled) {
      seen[i] = true;
      ++fired;
      if (dues[i] > now) ++early;
    }
    Sleep(1);
  }
  EXPECT_EQ(fired, kCount) << "advises that never fired";
  EXPECT_EQ(early, 0u);
  EXPECT_EQ(CounterClockTestAccess::PendingAdvises(clock.Get()), 0);
}

// Threads advise, sometimes wait, and unadvise while others bend the clock
// and read it. Unadvise's answer is exact: S_FALSE for a one-shot advise
// means it fired (its event is set already), S_OK means it never will.
TEST_F(RealClockTest, AdviseAndUnadviseRaceFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  ComPtr<ITacemoClockControl> control;
  ASSERT_EQ(clock.As(&control), S_OK);
  std::atomic<int> wrongAnswers{0}, unfiredFalse{0}, backwards{0}, refused{0};
  std::atomic<bool> stop{false};
  std::vector<std::vector<HANDLE>> cancelled(kThreads);
  {
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.push_back(std::make_unique<TestThread>([&, t] {
        ULONGLONG seed = 1000 + t;
        for (int i = 0; i < kRounds; ++i) {
          seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
          const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
          REFERENCE_TIME now = 0;
          clock->GetTime(&now);
          DWORD_PTR cookie = 0;
          if (clock->AdviseTime(now, static_cast<REFERENCE_TIME>((seed >> 33) % (3 * kMs)),
                                reinterpret_cast<HEVENT>(event), &cookie) != S_OK) {
            ++refused;
            CloseHandle(event);
            continue;
          }
          if ((seed >> 20) % 3 == 0) Sleep(1);
          const HRESULT first = clock->Unadvise(cookie);
          if (clock->Unadvise(cookie) != S_FALSE) ++wrongAnswers;
          if (first == S_FALSE) {
            if (!Signaled(event)) ++unfiredFalse;
            CloseHandle(event);
          } else if (first == S_OK) {
            cancelled[t].push_back(event);
          } else {
            ++wrongAnswers;
            CloseHandle(event);
          }
        }
      }));
    }
    TestThread reader([&] {
      REFERENCE_TIME last = 0;
      while (!stop.load()) {
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        if (now < last) ++backwards;
        last = now;
      }
    });
    TestThread bender([&] {
      ULONGLONG seed = 99;
      while (!stop.load()) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        control->SetRateOffsetPpm(static_cast<LONG>((seed >> 33) % 200001) - 100000);
        if ((seed >> 10) % 4 == 0) control->Step(static_cast<REFERENCE_TIME>((seed >> 40) % kMs));
        control->Stall((seed >> 12) % 8 == 0);
        Sleep(0);
      }
      control->Stall(FALSE);
    });
    for (auto& thread : threads) ASSERT_TRUE(thread->Join(60000));
    stop.store(true);
    ASSERT_TRUE(reader.Join(10000));
    ASSERT_TRUE(bender.Join(10000));
  }
  // Well past every due time, at the counter's pace again.
  ASSERT_EQ(control->SetRateOffsetPpm(0), S_OK);
  Sleep(50);
  int firedAfterCancel = 0;
  size_t cancelledCount = 0;
  for (auto& events : cancelled) {
    for (HANDLE event : events) {
      if (Signaled(event)) ++firedAfterCancel;
      CloseHandle(event);
      ++cancelledCount;
    }
  }
  EXPECT_EQ(firedAfterCancel, 0);
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(unfiredFalse.load(), 0) << "S_FALSE for an advise that had not fired";
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_GT(cancelledCount, 0u) << "no advise was cancelled before it fired: a weaker run";
  EXPECT_EQ(CounterClockTestAccess::PendingAdvises(clock.Get()), 0);
}

TEST_F(RealClockTest, AdvisesPendingAtTheLastReleaseNeverFire) {
  Events events(300);
  std::vector<REFERENCE_TIME> dues(events.size());
  const REFERENCE_TIME now = Now();
  for (size_t i = 0; i < events.size(); ++i) {
    dues[i] = now + 500 * kMs + static_cast<REFERENCE_TIME>(i) * 100;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(dues[i], 0, events[i], &cookie), S_OK);
  }
  // Only those not yet due by the Release may be held to it: a loaded
  // machine may take long over the advises.
  const REFERENCE_TIME released = Now();
  ReleaseAndExpectThreadGone(clock, liveBefore);
  Sleep(600);  // past the last due time, 503 ms after the first advise
  size_t checked = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (dues[i] <= released) continue;
    ++checked;
    EXPECT_FALSE(Signaled(events.Handle(i))) << i;
  }
  EXPECT_GT(checked, 0u) << "every advise was due before the release: a weaker run";
}

// One advise thread per clock: 64 at once, each firing, then 256 made and
// released in a row with an advise pending; every thread ends.
TEST(ManyCounterClocksTest, EachHasItsOwnThreadAndAllEnd) {
  const LONG liveBefore = LiveObjectCount;
  std::vector<HANDLE> threads;
  auto keepThread = [&threads](CounterClock* clock) {
    threads.push_back(
        OpenThread(SYNCHRONIZE, FALSE, CounterClockTestAccess::AdviseThreadId(clock)));
  };
  {
    std::vector<ComPtr<CounterClock>> clocks(64);
    Events events(clocks.size());
    for (size_t i = 0; i < clocks.size(); ++i) {
      ASSERT_EQ(CounterClock::Create(nullptr, clocks[i].GetAddressOf()), S_OK);
      keepThread(clocks[i].Get());
      REFERENCE_TIME now = 0;
      clocks[i]->GetTime(&now);
      DWORD_PTR cookie = 0;
      ASSERT_EQ(clocks[i]->AdviseTime(now, 20 * kMs, events[i], &cookie), S_OK);
    }
    for (size_t i = 0; i < clocks.size(); ++i) {
      EXPECT_EQ(WaitForSingleObject(events.Handle(i), 10000), WAIT_OBJECT_0) << i;
    }
  }
  Events events(1);
  for (int i = 0; i < 256; ++i) {
    ComPtr<CounterClock> clock;
    ASSERT_EQ(CounterClock::Create(nullptr, clock.GetAddressOf()), S_OK);
    keepThread(clock.Get());
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(0x7fffffffffffffffLL, 0, events[0], &cookie), S_OK);
  }
  size_t running = 0;
  for (HANDLE thread : threads) {
    if (!thread || WaitForSingleObject(thread, 20000) != WAIT_OBJECT_0) ++running;
    if (thread) CloseHandle(thread);
  }
  EXPECT_EQ(running, 0u) << "advise threads still running";
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

struct RateCase {
  const char* name;
  LONG ppm;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class RealRateTest : public RealClockTest, public ::testing::WithParamInterface<RateCase> {
 protected:
  // The clock's time and the counter's (100 ns units) read together;
  // retried until the two counter reads around it lie within 0.1 ms.
  void Reading(REFERENCE_TIME* clockTime, REFERENCE_TIME* counterTime) {
    for (int i = 0; i < 1000; ++i) {
      const REFERENCE_TIME before = PreciseNow();
      clock->GetTime(clockTime);
      const REFERENCE_TIME after = PreciseNow();
      *counterTime = before + (after - before) / 2;
      if (after - before <= 1000) return;
    }
  }
};

// The clock and the counter over a second: the clock gains ppm millionths of
// it, within the readings' own uncertainty.
TEST_P(RealRateTest, GainsItsOffsetAgainstThePerformanceCounter) {
  ComPtr<ITacemoClockControl> control;
  ASSERT_EQ(clock.As(&control), S_OK);
  ASSERT_EQ(control->SetRateOffsetPpm(GetParam().ppm), S_OK);
  REFERENCE_TIME clockStart = 0, counterStart = 0, clockEnd = 0, counterEnd = 0;
  Reading(&clockStart, &counterStart);
  Sleep(1000);
  Reading(&clockEnd, &counterEnd);
  const REFERENCE_TIME elapsed = counterEnd - counterStart;
  const REFERENCE_TIME gained = (clockEnd - clockStart) - elapsed;
  const REFERENCE_TIME expected = elapsed * GetParam().ppm / 1000000;
  EXPECT_NEAR(static_cast<double>(gained), static_cast<double>(expected), 3000.0)
      << "over " << elapsed / kMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RealRateTest,
    ::testing::Values(RateCase{"PlusThousandPpm", 1000}, RateCase{"MinusThousandPpm", -1000},
                      RateCase{"PlusTenThousandPpm", 10000}, RateCase{"CounterPace", 0}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tacemo::testing
