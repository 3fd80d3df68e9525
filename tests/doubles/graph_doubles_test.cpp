// The doubles' own promises, beyond what they share with the platform's
// objects (graph_objects_test.cpp): counts, injected failures, recorded calls.
#include <windows.h>

#include <evcode.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_allocator.h"
#include "doubles/fake_clock.h"
#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/recording_graph.h"
#include "doubles/test_com.h"
#include "platform/sync_event.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::FakeAllocator;
using testing::FakeClock;
using testing::FakeOutputPin;
using testing::FakeSample;
using testing::MakeDouble;
using testing::RecordingGraph;
using testing::TestThread;

// One millisecond in the 100 ns units of REFERENCE_TIME: 10000 * 100 ns = 1 ms.
constexpr REFERENCE_TIME kMs = 10000;

// Every double a test made is gone once the test has dropped its references.
class DoublesTest : public ::testing::Test {
 protected:
  // Fixture members are destroyed only after TearDown, so a fixture that holds doubles in members
  // has to reset them before it calls this, or they count as leaked.
  void TearDown() override {
    EXPECT_EQ(testing::LiveDoubleCount(), liveBefore) << "a double was leaked";
  }
  // Base members are initialised before those of a derived fixture, so a sample that a derived
  // fixture creates is not in this baseline.
  const LONG liveBefore = testing::LiveDoubleCount();
};

using FakeClockTest = DoublesTest;

TEST_F(FakeClockTest, StartsAtZeroWithTheCreatorsReference) {
  ComPtr<FakeClock> clock = MakeDouble<FakeClock>();
  EXPECT_EQ(clock->RefCount(), 1);
  REFERENCE_TIME now = -1;
  EXPECT_EQ(clock->GetTime(&now), S_OK);
  EXPECT_EQ(now, 0);
  clock->Advance(5 * kMs);
  clock->Advance(2 * kMs);
  EXPECT_EQ(clock->Now(), 7 * kMs);
  ComPtr<IReferenceClock> face;
  ASSERT_EQ(clock.As(&face), S_OK);
  // The creator's reference plus the one that face got from QueryInterface.
  EXPECT_EQ(clock->RefCount(), 2);
  ComPtr<IMediaSample> wrong;
  EXPECT_EQ(clock.As(&wrong), E_NOINTERFACE);
}

TEST_F(FakeClockTest, CountsAdvisesAndKeepsThemPendingUntilDue) {
  ComPtr<FakeClock> clock = MakeDouble<FakeClock>();
  SyncEvent first(TRUE);
  SyncEvent second(TRUE);
  DWORD_PTR firstCookie = 0;
  DWORD_PTR secondCookie = 0;
  // An advise is due at base plus stream time: this one at 10 + 5 = 15 ms, the next at 10 + 9 = 19
  // ms. The Last... getters must then show the second.
  ASSERT_EQ(
      clock->AdviseTime(10 * kMs, 5 * kMs, reinterpret_cast<HEVENT>(first.Handle()), &firstCookie),
      S_OK);
  ASSERT_EQ(clock->AdviseTime(10 * kMs, 9 * kMs, reinterpret_cast<HEVENT>(second.Handle()),
                              &secondCookie),
            S_OK);
  EXPECT_EQ(clock->AdviseCalls(), 2);
  EXPECT_EQ(clock->PendingAdvises(), 2);
  EXPECT_EQ(clock->LastAdviseBase(), 10 * kMs);
  EXPECT_EQ(clock->LastAdviseStream(), 9 * kMs);
  EXPECT_EQ(clock->LastAdviseCookie(), secondCookie);

  clock->SetTime(15 * kMs);  // exactly the first one's time
  EXPECT_EQ(WaitForSingleObject(first.Handle(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(clock->PendingAdvises(), 1);

  EXPECT_EQ(clock->Unadvise(firstCookie), S_FALSE) << "a fired advise is no longer pending";
  EXPECT_EQ(clock->Unadvise(secondCookie), S_OK);
  // An unknown cookie is answered like a fired one, and the call still counts, which makes three.
  EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
  EXPECT_EQ(clock->UnadviseCalls(), 3);
  EXPECT_EQ(clock->PendingAdvises(), 0);
  // Far beyond the 19 ms at which the second advise was due: once withdrawn, it must not signal.
  clock->SetTime(100 * kMs);
  EXPECT_EQ(WaitForSingleObject(second.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(FakeClockTest, TimeSetBackwardsFiresNothing) {
  ComPtr<FakeClock> clock = MakeDouble<FakeClock>();
  clock->SetTime(50 * kMs);
  SyncEvent event(TRUE);
  DWORD_PTR cookie = 0;
  // Due at 60 ms while the clock stands at 50, so it is pending when the time jumps back to 10 and
  // must survive that jump.
  ASSERT_EQ(clock->AdviseTime(0, 60 * kMs, reinterpret_cast<HEVENT>(event.Handle()), &cookie),
            S_OK);
  clock->SetTime(10 * kMs);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  clock->SetTime(60 * kMs);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_OBJECT_0);
}

TEST_F(FakeClockTest, InjectedFailuresAndBadArguments) {
  ComPtr<FakeClock> clock = MakeDouble<FakeClock>();
  SyncEvent event(TRUE);
  // A value other than zero, so that the check below can tell that the failed call cleared it.
  DWORD_PTR cookie = 77;
  clock->FailAdvise(E_OUTOFMEMORY);
  // Due at 0 with the clock at 0: without the injected failure there would be nothing left to wait
  // for, so the silent event shows that the failure stopped the advise.
  EXPECT_EQ(clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(event.Handle()), &cookie),
            E_OUTOFMEMORY);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(clock->PendingAdvises(), 0);
  EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a failed advise signalled";
  EXPECT_EQ(clock->AdviseCalls(), 1);
  // Ends the injected failure, which could otherwise hide the results of the bad arguments below.
  clock->FailAdvise(S_OK);

  EXPECT_EQ(clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(event.Handle()), nullptr), E_POINTER);
  EXPECT_EQ(clock->AdviseTime(0, 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);

  REFERENCE_TIME now = -1;
  clock->FailGetTime(E_FAIL);
  EXPECT_EQ(clock->GetTime(&now), E_FAIL);
  EXPECT_EQ(now, -1);
  // S_FALSE is a success code, so the time is written along with it, whereas E_FAIL above left now
  // at -1.
  clock->FailGetTime(S_FALSE);
  EXPECT_EQ(clock->GetTime(&now), S_FALSE);
  EXPECT_EQ(now, 0);
}

TEST_F(FakeClockTest, PeriodicAdviseReleasesOncePerPeriod) {
  ComPtr<FakeClock> clock = MakeDouble<FakeClock>();
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  ASSERT_NE(semaphore, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(
      clock->AdvisePeriodic(10 * kMs, 10 * kMs, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie),
      S_OK);
  clock->SetTime(35 * kMs);  // periods at 10, 20 and 30 ms
  // Each wait with a zero timeout that succeeds takes one count, so the loop drains the semaphore
  // and counts the releases.
  int released = 0;
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++released;
  EXPECT_EQ(released, 3);
  // A periodic advise stays registered after firing, so withdrawing it gives S_OK, unlike a single
  // advise that has fired.
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  // Would pass the periods from 40 to 100 ms if the advise were still there.
  clock->SetTime(100 * kMs);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(semaphore);
}

// Advises made from several threads while the time moves on another all fire
// exactly once: the late ones at once, the rest when the time reaches them.
TEST_F(FakeClockTest, AdvisesFromManyThreadsWhileTimeMovesAllFire) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 40;  // within one WaitForMultipleObjects
  ComPtr<FakeClock> clock = MakeDouble<FakeClock>();
  FakeClock* shared = clock.Get();
  HANDLE advised = CreateSemaphoreW(nullptr, 0, kThreads, nullptr);
  ASSERT_NE(advised, nullptr);
  volatile LONG allFired = 0;
  {
    // The checks after this scope read what the threads wrote, so they rely on the threads having
    // ended when the vector is destroyed.
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.push_back(std::make_unique<TestThread>([shared, advised, &allFired] {
        HANDLE events[kPerThread];
        // Due times run from 1 ms to kPerThread ms, the same in every thread, so several advises
        // fall due at each step.
        for (int n = 0; n < kPerThread; ++n) {
          events[n] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
          DWORD_PTR cookie = 0;
          shared->AdviseTime(0, (n + 1) * kMs, reinterpret_cast<HEVENT>(events[n]), &cookie);
        }
        // Says that this thread has made all its advises, whether or not they have fired.
        ReleaseSemaphore(advised, 1, nullptr);
        // TRUE waits for all events together; one advise that never fires makes the wait time out
        // and the thread goes uncounted.
        if (WaitForMultipleObjects(kPerThread, events, TRUE, 10000) == WAIT_OBJECT_0) {
          InterlockedIncrement(&allFired);
        }
        for (HANDLE event : events) CloseHandle(event);
      }));
      ASSERT_TRUE(threads.back()->Started());
    }
    // Moves the time to 20 ms while the threads may still be advising. An advise for up to 20 ms
    // can thus come before or after its due time; those for 21 to 40 ms stay pending.
    for (int n = 0; n < kPerThread / 2; ++n) clock->Advance(kMs);
    // One count per thread: after six waits all advises are made, and the jump to 40 ms, the
    // latest due time, must fire whatever is left.
    for (int i = 0; i < kThreads; ++i)
      ASSERT_EQ(WaitForSingleObject(advised, 10000), WAIT_OBJECT_0);
    clock->SetTime(kPerThread * kMs);
  }
  EXPECT_EQ(allFired, kThreads);
  // 6 * 40 = 240 calls.
  EXPECT_EQ(clock->AdviseCalls(), kThreads * kPerThread);
  EXPECT_EQ(clock->PendingAdvises(), 0);
  CloseHandle(advised);
}

// One parameter of the suite: the name becomes the suffix of the test names, the flag goes to the
// FakeSample constructor.
struct SampleFlavour {
  const char* name;
  bool exposeSample2;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the name in its messages
// instead of the raw bytes.
void PrintTo(const SampleFlavour& flavour, std::ostream* out) { *out << flavour.name; }

class FakeSampleTest : public DoublesTest, public ::testing::WithParamInterface<SampleFlavour> {
 protected:
  void TearDown() override {
    sample.Reset();
    DoublesTest::TearDown();
  }
  // GetParam can be used in a member initialiser because GoogleTest sets the parameter before it
  // constructs the fixture.
  ComPtr<FakeSample> sample = MakeDouble<FakeSample>(GetParam().exposeSample2);
};

TEST_P(FakeSampleTest, AnswersIMediaSample2OnlyWhenAsked) {
  ComPtr<IMediaSample> plain;
  EXPECT_EQ(sample.As(&plain), S_OK);
  ComPtr<IMediaSample2> second;
  EXPECT_EQ(sample.As(&second), GetParam().exposeSample2 ? S_OK : E_NOINTERFACE);
  // The creator, plain and, where it was granted, second; a refused QueryInterface adds no
  // reference.
  EXPECT_EQ(sample->RefCount(), GetParam().exposeSample2 ? 3 : 2);
}

TEST_P(FakeSampleTest, TimesAsTheyWereSet) {
  REFERENCE_TIME start = -1;
  REFERENCE_TIME stop = -1;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  sample->SetTime(10 * kMs, 20 * kMs);
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 10 * kMs);
  EXPECT_EQ(stop, 20 * kMs);
  // Replaces both times: the stop of 20 ms set before is forgotten, and GetTime makes one up, a
  // single 100 ns unit after the start.
  sample->SetStartTimeOnly(30 * kMs);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 30 * kMs);
  EXPECT_EQ(stop, 30 * kMs + 1);
  sample->ClearTime();
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
}

TEST_P(FakeSampleTest, FlagsAndBuffer) {
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(TRUE);
  sample->SetDiscontinuity(TRUE);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  EXPECT_EQ(sample->GetSize(), FakeSample::kDefaultBufferSize);
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  ASSERT_NE(data, nullptr);
  data[FakeSample::kDefaultBufferSize - 1] = 0x5a;  // the whole buffer is writable
  // One byte more than the 256 of the buffer.
  EXPECT_EQ(sample->SetActualDataLength(FakeSample::kDefaultBufferSize + 1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 100);
}

// GetMediaType hands out a copy of its own, format block and pUnk reference
// included; the sample keeps its own copy for GetProperties.
TEST_P(FakeSampleTest, MediaTypeIsCopiedBothWays) {
  // Not null and not valid, so that the null written by the call can be seen.
  AM_MEDIA_TYPE* out = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&out), S_FALSE);
  EXPECT_EQ(out, nullptr);

  ComPtr<FakeClock> extra = MakeDouble<FakeClock>();  // any counted object will do as pUnk
  // The fields agree with each other: 2 channels of 16 bits make blocks of 4 bytes, and 48000
  // blocks a second make 192000 bytes a second.
  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof(format);
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  // Get adds no reference, so type itself does not show in the counts below.
  type.pUnk = extra.Get();
  // Without the cast the non-const pointer would pick the COM overload; this way the test's own
  // one is covered.
  sample->SetMediaType(static_cast<const AM_MEDIA_TYPE*>(&type));
  EXPECT_EQ(extra->RefCount(), 2) << "the sample's copy holds pUnk";
  format.nChannels = 9;  // the sample has its own copy

  ASSERT_EQ(sample->GetMediaType(&out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(IsEqualGUID(out->majortype, MEDIATYPE_Audio));
  ASSERT_EQ(out->cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_NE(out->pbFormat, type.pbFormat);
  // Still 2, though the original was changed to 9 after it was set. The different pbFormat above
  // shows that the block is not shared either.
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(out->pbFormat)->nChannels, 2);
  EXPECT_EQ(extra->RefCount(), 3) << "the caller's copy holds pUnk too";
  // Releases the copy's pUnk reference too, which takes the count from 3 back to 2.
  testing::FreeCoTaskMediaType(out);
  EXPECT_EQ(extra->RefCount(), 2);

  // Drops the sample's own copy, the last holder of pUnk besides extra.
  sample->ClearMediaType();
  EXPECT_EQ(extra->RefCount(), 1);
  EXPECT_EQ(sample->GetMediaType(&out), S_FALSE);
}

// Runs each TEST_P once per flavour. The names returned below become part of the test names, so
// they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Flavours, FakeSampleTest,
                         ::testing::Values(SampleFlavour{"WithSample2", true},
                                           SampleFlavour{"SampleOnly", false}),
                         [](const ::testing::TestParamInfo<SampleFlavour>& info) {
                           return info.param.name;
                         });

class FakeSample2Test : public DoublesTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use second
  // without checking it.
  void SetUp() override { ASSERT_EQ(sample.As(&second), S_OK); }
  // Both members hold the same sample, and both references have to go before the base class counts
  // the doubles.
  void TearDown() override {
    second.Reset();
    sample.Reset();
    DoublesTest::TearDown();
  }
  ComPtr<FakeSample> sample = MakeDouble<FakeSample>();
  ComPtr<IMediaSample2> second;
};

TEST_F(FakeSample2Test, PropertiesReflectTheSample) {
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  sample->SetMediaType(static_cast<const AM_MEDIA_TYPE*>(&type));
  sample->SetTime(40 * kMs, 50 * kMs);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(64);

  AM_SAMPLE2_PROPERTIES properties = {};
  ASSERT_EQ(second->GetProperties(sizeof(properties), reinterpret_cast<BYTE*>(&properties)), S_OK);
  EXPECT_EQ(properties.cbData, sizeof(properties));
  // Compared as a whole, so the preroll and discontinuity bits, which were not set, must be absent
  // as well.
  EXPECT_EQ(properties.dwSampleFlags,
            static_cast<DWORD>(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID |
                               AM_SAMPLE_STOPVALID));
  EXPECT_EQ(properties.tStart, 40 * kMs);
  EXPECT_EQ(properties.tStop, 50 * kMs);
  EXPECT_EQ(properties.lActual, 64);
  EXPECT_EQ(properties.cbBuffer, FakeSample::kDefaultBufferSize);
  ASSERT_NE(properties.pMediaType, nullptr);
  EXPECT_TRUE(IsEqualGUID(properties.pMediaType->majortype, MEDIATYPE_Audio));
  AM_SAMPLE2_PROPERTIES again = {};
  second->GetProperties(sizeof(again), reinterpret_cast<BYTE*>(&again));
  // The same pointer twice: the record lends the stored type, so there is nothing for the caller
  // to free.
  EXPECT_EQ(again.pMediaType, properties.pMediaType) << "not the sample's own copy";
  EXPECT_EQ(sample->GetPropertiesCalls(), 2);
  EXPECT_EQ(sample->LastPropertiesSize(), sizeof(again));

  // A shorter record is filled only as far as it goes.
  BYTE partial[sizeof(AM_SAMPLE2_PROPERTIES) + 4];
  // Marks the bytes so that a write past the 8 requested ones shows; partial[8] is the first that
  // must stay.
  std::memset(partial, 0xee, sizeof(partial));
  ASSERT_EQ(second->GetProperties(8, partial), S_OK);
  EXPECT_EQ(partial[8], 0xee);
  EXPECT_EQ(sample->LastPropertiesSize(), 8u);

  sample->FailGetProperties(E_UNEXPECTED);
  // Zeroed because the sample has flags set: if the failing call filled the record after all,
  // dwSampleFlags would not be 0.
  std::memset(&again, 0, sizeof(again));
  EXPECT_EQ(second->GetProperties(sizeof(again), reinterpret_cast<BYTE*>(&again)), E_UNEXPECTED);
  EXPECT_EQ(again.dwSampleFlags, 0u);
}

TEST_F(FakeSample2Test, SetPropertiesTakesTheRecord) {
  AM_SAMPLE2_PROPERTIES properties = {};
  properties.cbData = sizeof(properties);
  // No splice point bit, so the sample is no sync point; no stop-valid bit, so it has a start
  // alone and GetTime answers VFW_S_NO_STOP_TIME.
  properties.dwSampleFlags = AM_SAMPLE_PREROLL | AM_SAMPLE_TIMEVALID;
  properties.tStart = 70 * kMs;
  properties.lActual = 10;
  ASSERT_EQ(second->SetProperties(sizeof(properties), reinterpret_cast<BYTE*>(&properties)), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_OK);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->GetActualDataLength(), 10);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 70 * kMs);
}

using FakeAllocatorTest = DoublesTest;

TEST_F(FakeAllocatorTest, CountsCommitAndDecommitAndInjectsFailures) {
  ComPtr<FakeAllocator> allocator = MakeDouble<FakeAllocator>();
  allocator->FailCommit(E_OUTOFMEMORY);
  EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
  EXPECT_FALSE(allocator->IsCommitted());
  allocator->FailCommit(S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  EXPECT_TRUE(allocator->IsCommitted());
  allocator->FailDecommit(E_FAIL);
  EXPECT_EQ(allocator->Decommit(), E_FAIL);
  EXPECT_TRUE(allocator->IsCommitted()) << "a failed Decommit decommitted";
  allocator->FailDecommit(S_OK);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  // Failed calls count too: one failed and one successful Commit, and the same for Decommit.
  EXPECT_EQ(allocator->CommitCalls(), 2);
  EXPECT_EQ(allocator->DecommitCalls(), 2);

  // Committed again, so that the refusal below comes from the injected result and not from the
  // decommitted state.
  allocator->Commit();
  allocator->FailGetBuffer(VFW_E_TIMEOUT);
  // A junk value, so that the null written by the failing call can be seen.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_TIMEOUT);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(allocator->GetBufferCalls(), 1);
}

TEST_F(FakeAllocatorTest, OutstandingSamplesHoldTheAllocator) {
  ComPtr<FakeAllocator> allocator = MakeDouble<FakeAllocator>();
  // Two buffers of 128 bytes, alignment 1, no prefix.
  ALLOCATOR_PROPERTIES request = {2, 128, 1, 0};
  ALLOCATOR_PROPERTIES actual = {};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

  ComPtr<IMediaSample> first;
  ComPtr<IMediaSample> second;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(first->GetSize(), 128);
  EXPECT_EQ(allocator->OutstandingSamples(), 2);
  // The test's own reference and one for each sample that is out.
  EXPECT_EQ(allocator->RefCount(), 3);
  ComPtr<IMediaSample> third;
  // Both buffers are taken, and AM_GBF_NOWAIT turns what would be a wait into VFW_E_TIMEOUT.
  EXPECT_EQ(allocator->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  allocator->Decommit();
  // No longer committed, yet still refused, now for another reason: the two samples are out.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  first.Reset();
  EXPECT_EQ(allocator->OutstandingSamples(), 1);
  EXPECT_EQ(allocator->RefCount(), 2);
  // The allocator may go before its samples: the last one takes it along.
  FakeAllocator* raw = allocator.Get();
  // The pointer in raw stays valid because second still holds a reference on the allocator. When
  // second goes at the end of the body, the sample's destructor gives that reference back, before
  // TearDown counts.
  allocator.Reset();
  EXPECT_EQ(raw->RefCount(), 1);
}

TEST_F(FakeAllocatorTest, AReturnedSampleWakesAWaitingGetBuffer) {
  ComPtr<FakeAllocator> allocator = MakeDouble<FakeAllocator>();  // one buffer
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  // Written by the waiter and read only after Join, so it needs no lock.
  HRESULT result = E_FAIL;
  FakeAllocator* shared = allocator.Get();
  TestThread waiter([shared, &result] {
    IMediaSample* sample = nullptr;
    result = shared->GetBuffer(&sample, nullptr, nullptr, 0);
    // Without this the sample, and the allocator it holds, would outlive the test and be reported
    // as leaked.
    if (sample) sample->Release();
  });
  ASSERT_TRUE(waiter.Started());
  // Waits until the thread is really inside GetBuffer. If the buffer came back earlier, the call
  // would succeed at once and the wake-up would go untested. The loop gives up after 10000 rounds.
  for (int i = 0; i < 10000 && allocator->WaitingGetBuffers() == 0; ++i) Sleep(1);
  EXPECT_EQ(allocator->WaitingGetBuffers(), 1);
  // The last Release deletes the sample, and its destructor reports the buffer as returned, which
  // has to wake the waiter.
  held.Reset();
  ASSERT_TRUE(waiter.Join(10000));
  EXPECT_EQ(result, S_OK);
}

// Over the platform's allocator the buffers are the platform's, and the
// samples lent stay countable after their last release, so that a release
// once too often is counted rather than freeing memory twice.
TEST_F(FakeAllocatorTest, OverThePlatformCountsSharedReturnedAndDoubledSamples) {
  // The platform's allocator is a COM object. Declared first, this is destroyed last, after the
  // allocator and the samples have been released.
  testing::ScopedCoInit com;
  ComPtr<FakeAllocator> allocator;
  ASSERT_EQ(FakeAllocator::OverPlatform(&allocator), S_OK);
  ALLOCATOR_PROPERTIES request = {2, 512, 1, 0};
  ALLOCATOR_PROPERTIES actual = {};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> first;
  ComPtr<IMediaSample> second;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  // At least, not exactly: the platform may give larger buffers than requested.
  EXPECT_GE(first->GetSize(), 512);
  BYTE* data = nullptr;
  ASSERT_EQ(first->GetPointer(&data), S_OK);
  EXPECT_NE(data, nullptr) << "the platform sample's buffer";
  ComPtr<IMediaSample> extra;
  EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT)
      << "the platform's limit of buffers";

  ComPtr<IMediaSample> alsoFirst = first;  // a second holder
  testing::SampleCounts counts = allocator->Counts();
  EXPECT_EQ(counts.taken, 2);
  EXPECT_EQ(counts.out, 2);
  // Only the first sample has more than one holder: first and alsoFirst.
  EXPECT_EQ(counts.sharedOut, 1);
  EXPECT_EQ(counts.returned, 0);

  alsoFirst.Reset();
  // Detach hands over the reference without releasing it, so the test can call Release by hand,
  // once rightly and once too often.
  IMediaSample* released = first.Detach();
  // The last reference, since alsoFirst is gone: the platform's sample goes back, while this
  // object stays allocated with its allocator.
  EXPECT_EQ(released->Release(), 0u);
  // Both platform buffers were out before, so this one can be had only if the release above really
  // gave one back.
  ComPtr<IMediaSample> again;
  EXPECT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT), S_OK)
      << "the platform's buffer went back at the last release";
  // The count drops to -1, is put back to 0, and the allocator counts one doubled release. The
  // object can still be called because Release did not delete it.
  EXPECT_EQ(released->Release(), 0u) << "once too often: counted, not freed";
  counts = allocator->Counts();
  // First, second and again; the refused request for extra is not counted as taken. Out are second
  // and again, with one holder each.
  EXPECT_EQ(counts.taken, 3);
  EXPECT_EQ(counts.returned, 1);
  EXPECT_EQ(counts.doubled, 1);
  EXPECT_EQ(counts.out, 2);
  EXPECT_EQ(counts.sharedOut, 0);

  second.Reset();
  again.Reset();
  EXPECT_EQ(allocator->Counts().out, 0);
  // Called once nothing is out: the returned samples have been kept until now.
  allocator->Reclaim();
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->CommitCalls(), 1);
  // Three granted and one refused: refusals count as calls, though not as taken.
  EXPECT_EQ(allocator->GetBufferCalls(), 4);
}

using FakeOutputPinTest = DoublesTest;

// The settings that make the pin a strange peer or a long-running source.
TEST_F(FakeOutputPinTest, DirectionNullSeekingStoredPositionsAndTheLog) {
  ComPtr<FakeOutputPin> pin = MakeDouble<FakeOutputPin>();
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  pin->SetDirection(PINDIR_INPUT);
  ASSERT_EQ(pin->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_INPUT);
  PIN_INFO info = {};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  pin->SetResult("QueryDirection", E_FAIL);
  // Set to the other direction, so that a write by the failing call would show.
  direction = PINDIR_OUTPUT;
  EXPECT_EQ(pin->QueryDirection(&direction), E_FAIL);
  EXPECT_EQ(direction, PINDIR_OUTPUT) << "a failure writes nothing";

  pin->OfferSeeking(false);
  pin->OfferPosition(false);
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(pin->QueryInterface(IID_IMediaSeeking, &face), E_NOINTERFACE);
  // Works even though both interfaces are withheld by the two Offer calls above: the null answer
  // goes before the refusal.
  pin->HandOutNullSeeking(true);
  face = reinterpret_cast<void*>(1);
  EXPECT_EQ(pin->QueryInterface(IID_IMediaSeeking, &face), S_OK);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(pin->QueryInterface(IID_IMediaPosition, &face), S_OK);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(pin->RefCount(), 1) << "nothing handed out, nothing counted";

  LONGLONG current = 5 * kMs;
  LONGLONG stop = 9 * kMs;
  LONGLONG value = 0;
  ASSERT_EQ(pin->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                              AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_EQ(pin->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 0) << "by default SetPositions only logs";
  pin->StorePositions(true);
  // The stop is null here, which is allowed because its flags ask for no positioning. The call
  // further down passes null for a position that its flags do set, and gets E_POINTER.
  ASSERT_EQ(pin->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_EQ(pin->GetCurrentPosition(&value), S_OK);
  EXPECT_EQ(value, 5 * kMs);
  ASSERT_EQ(pin->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 0) << "no positioning leaves the stop";
  EXPECT_EQ(
      pin->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
      E_POINTER);

  const size_t logged = pin->Calls().size();
  // Two QueryDirection, one QueryPinInfo, three SetPositions, two GetStopPosition and one
  // GetCurrentPosition. The failed calls are in the log, the QueryInterface calls are not.
  EXPECT_EQ(logged, 9u);
  pin->KeepCallLog(false);
  EXPECT_EQ(pin->GetStopPosition(&value), S_OK);
  EXPECT_EQ(pin->Calls().size(), logged);
  pin->SetResult("GetStopPosition", E_FAIL);
  EXPECT_EQ(pin->GetStopPosition(&value), E_FAIL) << "results apply without the log";
}

using RecordingGraphTest = DoublesTest;

TEST_F(RecordingGraphTest, RecordsEveryNotifyWithItsThread) {
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph.As(&sink), S_OK);
  EXPECT_EQ(sink->Notify(EC_COMPLETE, S_OK, 0x1234), S_OK);
  DWORD otherThread = 0;
  IMediaEventSink* shared = sink.Get();
  {
    // The scope ends the thread before FailNotify is called, so its event is reliably the second
    // one and is not touched by the injected failure.
    TestThread poster([shared, &otherThread] {
      otherThread = GetCurrentThreadId();
      shared->Notify(EC_ERRORABORT, E_FAIL, 0);
    });
  }
  graph->FailNotify(E_OUTOFMEMORY);
  // A Notify that fails is recorded all the same, with its result: hence three events, two of them
  // EC_COMPLETE.
  EXPECT_EQ(sink->Notify(EC_COMPLETE, S_OK, 0), E_OUTOFMEMORY);

  const std::vector<testing::RecordedEvent> events = graph->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].code, EC_COMPLETE);
  EXPECT_EQ(events[0].param2, 0x1234);
  EXPECT_EQ(events[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(events[1].code, EC_ERRORABORT);
  EXPECT_EQ(events[1].param1, E_FAIL);
  EXPECT_EQ(events[1].threadId, otherThread);
  EXPECT_EQ(events[2].result, E_OUTOFMEMORY);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 2);
  EXPECT_EQ(graph->EventCount(EC_USERABORT), 0);
}

TEST_F(RecordingGraphTest, WaitForEventTakesOneOccurrenceAtATime) {
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  graph->Notify(EC_COMPLETE, S_OK, 0);
  EXPECT_TRUE(graph->WaitForEvent(EC_COMPLETE, 0)) << "an event already posted counts";
  // The wait above used up the only occurrence, so this one runs its full 50 ms.
  EXPECT_FALSE(graph->WaitForEvent(EC_COMPLETE, 50)) << "the same occurrence twice";
  EXPECT_FALSE(graph->WaitForEvent(EC_ERRORABORT, 0));

  RecordingGraph* shared = graph.Get();
  TestThread poster([shared] {
    Sleep(50);
    // Arrives while the main thread waits for EC_COMPLETE. It may wake that wait, but must neither
    // satisfy it nor get lost.
    shared->Notify(EC_ERRORABORT, E_FAIL, 0);  // another code first: must not end the wait
    Sleep(20);
    shared->Notify(EC_COMPLETE, S_OK, 0);
  });
  ASSERT_TRUE(poster.Started());
  EXPECT_TRUE(graph->WaitForEvent(EC_COMPLETE, 10000));
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1);
  // Waiting for one code leaves the others unconsumed, so the event posted during the wait is
  // found at once.
  EXPECT_TRUE(graph->WaitForEvent(EC_ERRORABORT, 0));
}

TEST_F(RecordingGraphTest, EventSinkCanBeWithheld) {
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  graph->SetHasEventSink(false);
  ComPtr<IMediaEventSink> sink;
  EXPECT_EQ(graph.As(&sink), E_NOINTERFACE);
  EXPECT_EQ(sink.Get(), nullptr);
  ComPtr<IFilterGraph> face;
  EXPECT_EQ(graph.As(&face), S_OK);
  // The creator and face; the refused request for the event sink added nothing.
  EXPECT_EQ(graph->RefCount(), 2);
}

// A filter that records what its graph tells it; only JoinFilterGraph works.
class JoiningFilter : public testing::DoubleUnknown<IBaseFilter> {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Even the other interfaces in IBaseFilter's ancestry are refused; a caller gets this filter
    // as IUnknown or IBaseFilter.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IBaseFilter)) return E_NOINTERFACE;
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP Stop() override { return E_NOTIMPL; }
  STDMETHODIMP Pause() override { return E_NOTIMPL; }
  STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    joinedGraph = graph;  // not owned, like a real filter's
    // AddFilter may be given no name, and a std::wstring must not be assigned a null pointer.
    joinedName = name ? name : L"";
    // Leaving counts as well: a graph tells a filter so by calling this with a null graph.
    ++joins;
    return S_OK;
  }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  IFilterGraph* joinedGraph = nullptr;
  std::wstring joinedName;
  int joins = 0;

 private:
  ~JoiningFilter() override = default;
};

TEST_F(RecordingGraphTest, WaitForNthFindsWithoutConsumingAndStampsArrival) {
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  // Together with the reading taken after the wait, this brackets the arrival stamp, which must
  // come from the same clock.
  const LONGLONG before = testing::PreciseNow();
  ASSERT_EQ(graph->Notify(EC_COMPLETE, S_OK, 1), S_OK);
  ASSERT_EQ(graph->Notify(EC_PAUSED, S_OK, 0), S_OK);
  ASSERT_EQ(graph->Notify(EC_COMPLETE, S_OK, 2), S_OK);
  testing::RecordedEvent found = {};
  // Counts from 1 and only among events of the given code: the second EC_COMPLETE is the third
  // event posted, and param2 tells the two apart.
  ASSERT_TRUE(graph->WaitForNth(EC_COMPLETE, 2, 0, &found));
  EXPECT_EQ(found.param2, 2);
  EXPECT_GE(found.at, before);
  EXPECT_LE(found.at, testing::PreciseNow());
  // Asks for an earlier event after a later one: the search starts from the beginning each time.
  ASSERT_TRUE(graph->WaitForNth(EC_COMPLETE, 1, 0, &found));
  EXPECT_EQ(found.param2, 1);
  // Only two were posted, so this waits 20 ms in vain. The last argument can be left out.
  EXPECT_FALSE(graph->WaitForNth(EC_COMPLETE, 3, 20));
  EXPECT_TRUE(graph->WaitForEvent(EC_COMPLETE, 0)) << "WaitForNth consumed it";
}

// With HoldCompletes an EC_COMPLETE stays inside Notify, recorded, until Open;
// other events pass.
TEST_F(RecordingGraphTest, HeldCompletesWaitInsideNotifyUntilOpen) {
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  graph->HoldCompletes();
  // Made on the test's own thread: if this event were held too, the call would not return.
  EXPECT_EQ(graph->Notify(EC_PAUSED, S_OK, 0), S_OK);
  EXPECT_EQ(graph->InNotify(), 0);
  RecordingGraph* shared = graph.Get();
  // Needs its own thread, because the call stays blocked until Open.
  TestThread notifying([shared] { shared->Notify(EC_COMPLETE, S_OK, 0); });
  ASSERT_TRUE(notifying.Started());
  // Without this wait the checks below could run before the thread has reached Notify.
  ASSERT_TRUE(graph->WaitUntilHeld(10000));
  EXPECT_EQ(graph->InNotify(), 1);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 1) << "recorded before it is held";
  // A Join that times out shows that the thread is still held; the Join after Open must then
  // succeed.
  EXPECT_FALSE(notifying.Join(50));
  graph->Open();
  ASSERT_TRUE(notifying.Join(10000));
  EXPECT_EQ(graph->InNotify(), 0);
}

TEST_F(RecordingGraphTest, AddFilterJoinsAndHoldsTheFilter) {
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  ComPtr<JoiningFilter> filter = MakeDouble<JoiningFilter>();
  ASSERT_EQ(graph->AddFilter(filter.Get(), L"Renderer"), S_OK);
  EXPECT_EQ(filter->joinedGraph, static_cast<IFilterGraph*>(graph.Get()));
  EXPECT_EQ(filter->joinedName, L"Renderer");
  // The test's reference and the graph's, which RemoveFilter gives back.
  EXPECT_EQ(filter->RefCount(), 2);
  EXPECT_EQ(graph->RefCount(), 1) << "a filter holds no reference on its graph";
  EXPECT_EQ(graph->FilterCount(), 1);
  // Adding the same filter under another name is refused without calling JoinFilterGraph, as the
  // total at the end confirms.
  EXPECT_EQ(graph->AddFilter(filter.Get(), L"Again"), VFW_E_DUPLICATE_NAME);

  ASSERT_EQ(graph->RemoveFilter(filter.Get()), S_OK);
  EXPECT_EQ(filter->joinedGraph, nullptr);
  EXPECT_EQ(filter->RefCount(), 1);
  EXPECT_EQ(graph->RemoveFilter(filter.Get()), E_FAIL);

  // The graph's end takes its filters out.
  ASSERT_EQ(graph->AddFilter(filter.Get(), nullptr), S_OK);
  graph.Reset();
  EXPECT_EQ(filter->joinedGraph, nullptr);
  // Two successful adds and two departures, by RemoveFilter and by the graph's end. The refused
  // add and the failed removal made no call.
  EXPECT_EQ(filter->joins, 4);
  EXPECT_EQ(filter->RefCount(), 1);
}

}  // namespace
}  // namespace tacemo
