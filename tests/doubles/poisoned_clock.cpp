#include "doubles/poisoned_clock.h"

#include <new>

namespace tacemo::testing {

namespace {

// Asked of QueryInterface to tell a poisoned clock from any other: hands out
// the object itself, with a reference.
const IID kPoisonedClockIid = {
    0x6f1c2a9e, 0x4b37, 0x4d0a, {0x9e, 0x51, 0x2c, 0x7d, 0x8b, 0x13, 0xa4, 0x60}};

// Pages for the clocks come from reserved runs of address space that are
// never released, so that a freed clock's address stays unmapped for good.
// A run of 16 MiB holds 4096 clocks; each new run costs address space only.
constexpr SIZE_T kRunBytes = 16 * 1024 * 1024;

SRWLOCK arenaLock = SRWLOCK_INIT;
char* runBase = nullptr;  // guarded by arenaLock
SIZE_T runUsed = 0;       // guarded by arenaLock
volatile LONG liveClocks = 0;
volatile LONG createdClocks = 0;

SIZE_T PageBytes() {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// One committed page of its own, or null.
void* CommitPage() {
  const SIZE_T page = PageBytes();
  AcquireSRWLockExclusive(&arenaLock);
  if (!runBase || runUsed + page > kRunBytes) {
    runBase = static_cast<char*>(VirtualAlloc(nullptr, kRunBytes, MEM_RESERVE, PAGE_NOACCESS));
    runUsed = 0;
  }
  char* place = runBase ? runBase + runUsed : nullptr;
  if (place) runUsed += page;
  ReleaseSRWLockExclusive(&arenaLock);
  if (!place) return nullptr;
  return VirtualAlloc(place, page, MEM_COMMIT, PAGE_READWRITE);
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
  VirtualFree(this, PageBytes(), MEM_DECOMMIT);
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
