#include "doubles/poisoned_clock.h"

#include <new>

namespace tacemo::testing {

namespace {

// Asked of QueryInterface to tell a poisoned clock from any other: hands out
// the object itself, with a reference.
const IID kPoisonedClockIid = {
    0x6f1c2a9e, 0x4b37, 0x4d0a, {0x9e, 0x51, 0x2c, 0x7d, 0x8b, 0x13, 0xa4, 0x60}};

// Pages for the clocks come from reserved runs of address space that are
// never released. A freed clock's page stays decommitted while the next
// kQuarantinePages clocks are made from fresh pages, so a stale pointer
// faults long after its clock died; only then is the page used again, which
// keeps a 32-bit process that makes hundreds of thousands of clocks within
// its address space (the quarantine and the live clocks, 64 MiB and up).
constexpr SIZE_T kRunBytes = 16 * 1024 * 1024;
constexpr LONG kQuarantinePages = 16384;

SRWLOCK arenaLock = SRWLOCK_INIT;
char* runBase = nullptr;  // guarded by arenaLock
SIZE_T runUsed = 0;       // guarded by arenaLock
// Freed pages, oldest first from quarantineHead: a ring of kQuarantinePages.
void* quarantine[kQuarantinePages] = {};  // guarded by arenaLock
LONG quarantineHead = 0;                  // guarded by arenaLock
LONG quarantined = 0;                     // guarded by arenaLock
volatile LONG liveClocks = 0;
volatile LONG createdClocks = 0;

SIZE_T PageBytes() {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// One committed page no live clock uses, or null.
void* CommitPage() {
  const SIZE_T page = PageBytes();
  AcquireSRWLockExclusive(&arenaLock);
  char* place = nullptr;
  if (quarantined == kQuarantinePages) {
    place = static_cast<char*>(quarantine[quarantineHead]);
    quarantineHead = (quarantineHead + 1) % kQuarantinePages;
    --quarantined;
  } else {
    if (!runBase || runUsed + page > kRunBytes) {
      runBase = static_cast<char*>(VirtualAlloc(nullptr, kRunBytes, MEM_RESERVE, PAGE_NOACCESS));
      runUsed = 0;
    }
    place = runBase ? runBase + runUsed : nullptr;
    if (place) runUsed += page;
  }
  ReleaseSRWLockExclusive(&arenaLock);
  if (!place) return nullptr;
  return VirtualAlloc(place, page, MEM_COMMIT, PAGE_READWRITE);
}

// Decommits a clock's page and puts it at the back of the quarantine.
void DecommitPage(void* place) {
  VirtualFree(place, PageBytes(), MEM_DECOMMIT);
  AcquireSRWLockExclusive(&arenaLock);
  // Full only while clocks die faster than they are made: the oldest page
  // then stays reserved for good.
  if (quarantined == kQuarantinePages) {
    quarantineHead = (quarantineHead + 1) % kQuarantinePages;
    --quarantined;
  }
  quarantine[(quarantineHead + quarantined) % kQuarantinePages] = place;
  ++quarantined;
  ReleaseSRWLockExclusive(&arenaLock);
}

}  // namespace

static_assert(sizeof(PoisonedClock) <= 4096, "a clock fits its page");

PoisonedClock::PoisonedClock(IReferenceClock* innerClock)
    : refCount(1), calls(0), inner(innerClock) {
  inner->AddRef();
}

HRESULT PoisonedClock::Create(IReferenceClock* inner, IReferenceClock** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!inner) return E_INVALIDARG;
  void* page = CommitPage();
  if (!page) return E_OUTOFMEMORY;
  *out = new (page) PoisonedClock(inner);
  InterlockedIncrement(&liveClocks);
  InterlockedIncrement(&createdClocks);
  return S_OK;
}

IReferenceClock* PoisonedClock::InnerOf(IUnknown* clock) {
  if (!clock) return nullptr;
  PoisonedClock* poisoned = nullptr;
  if (FAILED(clock->QueryInterface(kPoisonedClockIid, reinterpret_cast<void**>(&poisoned)))) {
    return nullptr;
  }
  IReferenceClock* inner = poisoned->inner;
  poisoned->Release();  // the caller's reference keeps it alive
  return inner;
}

LONG PoisonedClock::LiveCount() { return liveClocks; }

LONG PoisonedClock::CreatedCount() { return createdClocks; }

STDMETHODIMP PoisonedClock::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IReferenceClock) ||
      IsEqualIID(iid, kPoisonedClockIid)) {
    *out = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PoisonedClock::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) PoisonedClock::Release() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count != 0) return static_cast<ULONG>(count);
  IReferenceClock* const held = inner;
  this->~PoisonedClock();
  // From here on every read or write of the object faults.
  DecommitPage(this);
  held->Release();
  InterlockedDecrement(&liveClocks);
  return 0;
}

STDMETHODIMP PoisonedClock::GetTime(REFERENCE_TIME* time) {
  const HRESULT result = inner->GetTime(time);
  // A reading takes as long as a busy clock's would (its own thread holds
  // its lock for a while): long enough for a racing SetSyncSource on another
  // thread to drop what may be the last reference meanwhile.
  SwitchToThread();
  return Counted(result);
}

STDMETHODIMP PoisonedClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                       HEVENT event, DWORD_PTR* cookie) {
  return Counted(inner->AdviseTime(baseTime, streamTime, event, cookie));
}

STDMETHODIMP PoisonedClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                           HSEMAPHORE semaphore, DWORD_PTR* cookie) {
  return Counted(inner->AdvisePeriodic(startTime, periodTime, semaphore, cookie));
}

STDMETHODIMP PoisonedClock::Unadvise(DWORD_PTR cookie) { return Counted(inner->Unadvise(cookie)); }

HRESULT PoisonedClock::Counted(HRESULT result) {
  InterlockedIncrement(&calls);
  return result;
}

}  // namespace tacemo::testing
