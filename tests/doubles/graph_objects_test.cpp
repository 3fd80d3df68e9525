// What the renderer relies on from the graph-side objects it calls, shown on
// the platform's own objects (the system clock and the standard allocator) and
// on the doubles that stand in for them, so the doubles behave alike where it
// matters.
#include <windows.h>

#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>
#include <ostream>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_allocator.h"
#include "doubles/fake_clock.h"
#include "doubles/test_com.h"
#include "platform/sync_event.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::TestThread;

// REFERENCE_TIME counts units of 100 ns, so 10000 of them make one millisecond and 60 * kMs is
// 600000 units.
constexpr REFERENCE_TIME kMs = 10000;
// Plain milliseconds for the Win32 waits, not REFERENCE_TIME units, although the number equals
// kMs. It bounds waits that should succeed, so only a failing run takes this long.
constexpr DWORD kGenerousMs = 10000;

// The clock under test and how time passes on it: by itself for the system
// clock, by hand for the fake.
struct ClockKind {
  const char* name;
  bool handDriven;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClockKind; without it the parameter would be printed as raw bytes.
void PrintTo(const ClockKind& kind, std::ostream* out) { *out << kind.name; }

// Runs every test once per ClockKind. The tests talk to the clock through IReferenceClock and look
// at fake only where time driven by hand allows a stricter check.
class ReferenceClockContract : public ::testing::TestWithParam<ClockKind> {
 protected:
  void SetUp() override {
    // COM has to be up before CoCreateInstance below. A fatal failure in SetUp keeps the test body
    // from running with a null clock.
    ASSERT_HRESULT_SUCCEEDED(com.Result());
    if (GetParam().handDriven) {
      fake = testing::MakeDouble<testing::FakeClock>();
      // Starts at one second rather than zero, so that a base 100 ms in the past is still a
      // positive time (900 ms).
      fake->SetTime(1000 * kMs);
      clock = fake;
    } else {
      ASSERT_EQ(
          CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&clock)),
          S_OK);
    }
  }

  // A failed GetTime is recorded without ending the test, because ASSERT macros cannot be used in
  // a function that returns a value.
  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    EXPECT_TRUE(SUCCEEDED(clock->GetTime(&now)));
    return now;
  }

  // Lets the clock reach time: the fake is set to it, the system clock is
  // waited for.
  void PassTime(REFERENCE_TIME time) {
    // fake is null for the system clock, so the pointer also tells which kind is under test.
    if (fake) {
      fake->SetTime(time);
      return;
    }
    // The deadline is read from testing::NowMs, not from the clock under test, so a clock that
    // stands still cannot hang the loop. Running out of time reports nothing here; callers that
    // depend on the time check Now() themselves.
    const double deadline = testing::NowMs() + kGenerousMs;
    while (Now() < time && testing::NowMs() < deadline) Sleep(1);
  }

  // Declared first so that it is destroyed last, after the interface pointers below have been
  // released.
  testing::ScopedCoInit com;
  ComPtr<testing::FakeClock> fake;
  ComPtr<IReferenceClock> clock;
  SyncEvent event{FALSE};  // auto-reset, like the renderer's
};

TEST_P(ReferenceClockContract, TimeDoesNotRunBackwards) {
  const REFERENCE_TIME first = Now();
  PassTime(first + 2 * kMs);
  EXPECT_GE(Now(), first + 2 * kMs);
}

TEST_P(ReferenceClockContract, AdviseInThePastSignalsAtOnceAndOnce) {
  DWORD_PTR cookie = 0;
  const REFERENCE_TIME now = Now();
  // Due at now - 100 ms + 50 ms, which is 50 ms ago, so the event must come without PassTime being
  // called.
  ASSERT_EQ(clock->AdviseTime(now - 100 * kMs, 50 * kMs, reinterpret_cast<HEVENT>(event.Handle()),
                              &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), kGenerousMs), WAIT_OBJECT_0);
  // The wait above reset the event, so this one could only succeed if the clock signalled again.
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 100), static_cast<DWORD>(WAIT_TIMEOUT))
      << "signalled a second time";
  clock->Unadvise(cookie);
}

// Base plus stream time is when the event comes, never before.
TEST_P(ReferenceClockContract, AdviseSignalsWhenBasePlusStreamTimeIsReached) {
  const REFERENCE_TIME base = Now();
  const REFERENCE_TIME due = base + 60 * kMs;
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(base, 60 * kMs, reinterpret_cast<HEVENT>(event.Handle()), &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  // Only the fake can be stopped one unit (100 ns) short of the due time. With the system clock,
  // reading Now() after the wake-up has to show that the event was not early.
  if (fake) {
    PassTime(due - 1);
    EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "signalled before its time";
    PassTime(due);
  }
  ASSERT_EQ(WaitForSingleObject(event.Handle(), kGenerousMs), WAIT_OBJECT_0);
  EXPECT_GE(Now(), due) << "signalled before its time";
  clock->Unadvise(cookie);
}

TEST_P(ReferenceClockContract, UnadvisedEventIsNotSignalled) {
  const REFERENCE_TIME base = Now();
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(base, 50 * kMs, reinterpret_cast<HEVENT>(event.Handle()), &cookie),
            S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  // Goes 100 ms beyond the cancelled due time, so an advise that was still active would have fired
  // by now.
  PassTime(base + 150 * kMs);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), fake ? 0 : 100), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_P(ReferenceClockContract, AdvisesFireInTheOrderOfTheirTimes) {
  // A second event is needed to tell which advise fired. The later one is registered first, so a
  // clock that fires in order of registration does not pass.
  SyncEvent later(FALSE);
  const REFERENCE_TIME base = Now();
  DWORD_PTR laterCookie = 0;
  DWORD_PTR soonerCookie = 0;
  ASSERT_EQ(
      clock->AdviseTime(base, 200 * kMs, reinterpret_cast<HEVENT>(later.Handle()), &laterCookie),
      S_OK);
  ASSERT_EQ(
      clock->AdviseTime(base, 40 * kMs, reinterpret_cast<HEVENT>(event.Handle()), &soonerCookie),
      S_OK);
  EXPECT_NE(laterCookie, soonerCookie);
  PassTime(base + 40 * kMs);
  ASSERT_EQ(WaitForSingleObject(event.Handle(), kGenerousMs), WAIT_OBJECT_0);
  // Not checked on the system clock: a test thread that is scheduled late may wake after both
  // times have passed and rightly find both events set.
  if (fake) {
    EXPECT_EQ(WaitForSingleObject(later.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  PassTime(base + 200 * kMs);
  EXPECT_EQ(WaitForSingleObject(later.Handle(), kGenerousMs), WAIT_OBJECT_0);
  EXPECT_GE(Now(), base + 200 * kMs);
  clock->Unadvise(laterCookie);
  clock->Unadvise(soonerCookie);
}

// The returned name becomes the suffix of the test name, so it must be unique within the suite and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clocks, ReferenceClockContract,
                         ::testing::Values(ClockKind{"SystemClock", false},
                                           ClockKind{"FakeClock", true}),
                         [](const ::testing::TestParamInfo<ClockKind>& info) {
                           return info.param.name;
                         });

struct AllocatorKind {
  enum Source { kPlatform, kFake, kFakeOverPlatform };
  const char* name;
  Source source;
};

void PrintTo(const AllocatorKind& kind, std::ostream* out) { *out << kind.name; }

// SetUp leaves the allocator configured but not committed; each test that needs buffers calls
// Commit itself.
class AllocatorContract : public ::testing::TestWithParam<AllocatorKind> {
 protected:
  static constexpr LONG kBuffers = 2;
  static constexpr LONG kBufferSize = 512;

  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(com.Result());
    if (GetParam().source == AllocatorKind::kFake) {
      fake = testing::MakeDouble<testing::FakeAllocator>();
      allocator = fake;
    } else if (GetParam().source == AllocatorKind::kFakeOverPlatform) {
      ASSERT_EQ(testing::FakeAllocator::OverPlatform(&fake), S_OK);
      allocator = fake;
    } else {
      ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&allocator)),
                S_OK);
    }
    // In field order: two buffers of 512 bytes, alignment 1, no prefix. The properties are set
    // before any Commit, since a committed allocator refuses to change them.
    ALLOCATOR_PROPERTIES request = {kBuffers, kBufferSize, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_GE(actual.cBuffers, kBuffers);
    ASSERT_GE(actual.cbBuffer, kBufferSize);
    // An allocator may grant more than was asked. Tests that exhaust it must take this many: if
    // three were granted, holding kBuffers would leave one free.
    buffers = actual.cBuffers;
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when allocator may still be
    // null. After the decommit test this is a second Decommit in a row.
    if (allocator) allocator->Decommit();
  }

  testing::ScopedCoInit com;
  ComPtr<testing::FakeAllocator> fake;
  ComPtr<IMemAllocator> allocator;
  LONG buffers = 0;
};

TEST_P(AllocatorContract, NoBufferBeforeCommit) {
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample.Get(), nullptr);
}

TEST_P(AllocatorContract, SamplesCarryTheTimesSetOnThem) {
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_GE(sample->GetSize(), kBufferSize);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  REFERENCE_TIME setStart = 120 * kMs;
  REFERENCE_TIME setStop = 130 * kMs;
  // SetTime takes pointers, hence the named variables. The values differ from each other and from
  // the zeros in start and stop, so swapped or unwritten times are noticed.
  ASSERT_EQ(sample->SetTime(&setStart, &setStop), S_OK);
  ASSERT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, setStart);
  EXPECT_EQ(stop, setStop);

  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(sample.As(&sample2), S_OK);
  AM_SAMPLE2_PROPERTIES properties = {};
  // The same times are read back through IMediaSample2, where flags say which fields are valid;
  // both views of the sample have to agree.
  ASSERT_EQ(sample2->GetProperties(sizeof(properties), reinterpret_cast<BYTE*>(&properties)), S_OK);
  EXPECT_EQ(properties.tStart, setStart);
  EXPECT_EQ(properties.tStop, setStop);
  EXPECT_TRUE(properties.dwSampleFlags & AM_SAMPLE_TIMEVALID);
  EXPECT_TRUE(properties.dwSampleFlags & AM_SAMPLE_STOPVALID);
  EXPECT_FALSE(properties.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  EXPECT_EQ(properties.pMediaType, nullptr);
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  EXPECT_EQ(properties.pbBuffer, data);

  // A non-null marker that is never dereferenced: the null check below passes only if GetMediaType
  // really writes the pointer.
  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  // S_FALSE is a success code, so a SUCCEEDED check would not tell "no type change" from a type
  // being returned.
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE) << "no type change on a fresh sample";
  EXPECT_EQ(type, nullptr);
}

// Releasing a sample returns its buffer: with every buffer the allocator
// granted out, a GetBuffer that may not wait is refused, and one release lets
// the next through. Asking with AM_GBF_NOWAIT makes a lost release fail here
// instead of blocking the test.
TEST_P(AllocatorContract, ReleasedSampleGoesBackToTheAllocator) {
  ASSERT_EQ(allocator->Commit(), S_OK);
  // All samples of a round are released when it ends, so a buffer lost in one round makes the next
  // one fail. With two granted: two go out, a third is refused, one comes back and is taken again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ComPtr<IMediaSample>> held(static_cast<size_t>(buffers));
    for (auto& sample : held) {
      ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    }
    ComPtr<IMediaSample> extra;
    EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT)
        << "a buffer beyond the " << buffers << " granted";
    EXPECT_EQ(extra.Get(), nullptr);
    held[0].Reset();
    ComPtr<IMediaSample> again;
    ASSERT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT), S_OK)
        << "the released buffer did not come back";
  }
}

TEST_P(AllocatorContract, DecommitReleasesAThreadBlockedInGetBuffer) {
  ASSERT_EQ(allocator->Commit(), S_OK);
  std::vector<ComPtr<IMediaSample>> held(static_cast<size_t>(buffers));
  for (auto& sample : held) ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

  volatile LONG returned = 0;
  HRESULT blockedResult = S_OK;
  // Borrowed without a reference of its own; the fixture's allocator keeps the object alive while
  // the thread uses it.
  IMemAllocator* shared = allocator.Get();
  TestThread blocked([shared, &returned, &blockedResult] {
    IMediaSample* sample = nullptr;
    // Flags of 0 let the call wait, and with every buffer held it can end only through the
    // Decommit below.
    blockedResult = shared->GetBuffer(&sample, nullptr, nullptr, 0);
    if (sample) sample->Release();
    InterlockedExchange(&returned, 1);
  });
  ASSERT_TRUE(blocked.Started());
  // A false Join means the thread was still running after 200 ms, so a passing run spends that
  // long here.
  EXPECT_FALSE(blocked.Join(200)) << "GetBuffer did not wait with every buffer out";
  EXPECT_EQ(returned, 0);

  ASSERT_EQ(allocator->Decommit(), S_OK);
  ASSERT_TRUE(blocked.Join(kGenerousMs)) << "Decommit left the thread blocked";
  // Read only after Join has succeeded, so the thread has finished writing it. Any failure code is
  // accepted.
  EXPECT_TRUE(FAILED(blockedResult));
  // The samples outlive the Decommit, so their buffers are returned to an allocator that is
  // already decommitted.
  held.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Allocators, AllocatorContract,
    ::testing::Values(AllocatorKind{"MemoryAllocator", AllocatorKind::kPlatform},
                      AllocatorKind{"FakeAllocator", AllocatorKind::kFake},
                      AllocatorKind{"FakeAllocatorOverPlatform", AllocatorKind::kFakeOverPlatform}),
    [](const ::testing::TestParamInfo<AllocatorKind>& info) { return info.param.name; });

}  // namespace
}  // namespace tacemo
