#include "platform/counter_clock.h"

#include <new>

#include "object/critical_lock.h"
#include "object/ref_counted_unknown.h"
#include "object/thread_annotations.h"
#include "platform/clock_timeline.h"
#include "platform/sync_event.h"

namespace tacemo {

namespace {

constexpr LONGLONG kLargest = 0x7fffffffffffffffLL;
// Enough for the thread's few frames: many clocks fit in a 32-bit process.
constexpr SIZE_T kThreadStack = 64 * 1024;
// An address inside this module, to find its handle by.
const char kInThisModule = 0;

// One pending advise, in the list sorted by due time.
struct ClockAdvise {
  ClockAdvise* next;
  DWORD_PTR cookie;
  REFERENCE_TIME due;
  REFERENCE_TIME period;  // 0: one-shot
  HANDLE handle;          // owned: a duplicate of the caller's event or semaphore
};

// Closes each advise's handle and frees it. Out of every lock.
void FreeAdvises(ClockAdvise* list) {
  while (list) {
    ClockAdvise* next = list->next;
    CloseHandle(list->handle);
    delete list;
    list = next;
  }
}

}  // namespace

// The clock's state, shared by the COM object and its advise thread, each
// with a counted reference; the last to let go deletes it. Counted in
// LiveObjectCount until then, so that the count shows when the thread has
// gone.
//
// One lock guards everything; nothing is called under it but the counter
// source (ours) and the kernel's signalling calls, SetEvent and
// ReleaseSemaphore, which cannot re-enter the clock or take another lock.
// Signalling under the lock is what lets Unadvise and the last Release
// promise that nothing fires after they return. Handles are duplicated,
// closed and waited on out of it.
class CounterClock::Core : public TrackedObject {
 public:
  explicit Core(CounterSource* source)
      : counter(source),
        wake(TRUE),
        coreRefs(1),
        module(nullptr),
        threadId(0),
        timeline(source->Frequency(), source->Now()),
        advises(nullptr),
        nextCookie(1),
        wakeAt(CounterSource::kNoBound),
        wakeSet(false),
        closed(false) {}
  ~Core() { FreeAdvises(advises); }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the advise thread, which takes a reference of its own.
  HRESULT Start() EXCLUDES(lock);
  void AddRefCore() { InterlockedIncrement(&coreRefs); }
  void ReleaseCore() {
    if (InterlockedDecrement(&coreRefs) == 0) delete this;
  }

  HRESULT GetTime(REFERENCE_TIME* time) EXCLUDES(lock);
  HRESULT Advise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* cookie)
      EXCLUDES(lock);
  HRESULT Unadvise(DWORD_PTR cookie) EXCLUDES(lock);
  HRESULT SetRateOffset(LONG ppm) EXCLUDES(lock);
  HRESULT SetStalled(bool stalled) EXCLUDES(lock);
  HRESULT Step(REFERENCE_TIME forward) EXCLUDES(lock);
  void Settings(LONG* ppm, BOOL* stalled, REFERENCE_TIME* stepped) EXCLUDES(lock);
  // The clock's last reference went: drops every advise and lets the thread end.
  void Close() EXCLUDES(lock);

  int PendingAdvises() EXCLUDES(lock);
  DWORD ThreadId() const { return threadId; }

 private:
  static DWORD WINAPI ThreadMain(void* shared);
  // The advise thread: fires what is due, waits for the next, until closed.
  void Run() EXCLUDES(lock);
  // Fires the advises due now; the ones that ended go to *ended (closed out
  // of the lock). Returns the counter at which the next one is due.
  LONGLONG FireDueLocked(ClockAdvise** ended) REQUIRES(lock);
  void InsertLocked(ClockAdvise* advise) REQUIRES(lock);
  // Has the thread look again, unless it will anyway.
  void WakeLocked() REQUIRES(lock);
  DWORD_PTR NextCookieLocked() REQUIRES(lock);
  REFERENCE_TIME NowLocked() REQUIRES(lock) { return timeline.Now(counter->Now()); }

  CounterSource* const counter;  // not owned: the process's, or a test's that outlives the thread
  // Manual-reset: set by whoever moves a deadline nearer (an advise, a bend
  // of the clock, Close), reset by the thread before it looks at the list,
  // both under lock, so that no wake is lost.
  SyncEvent wake;
  volatile LONG coreRefs;  // Interlocked only: the clock's and the thread's
  HMODULE module;          // set before the thread starts: its reference on the module
  DWORD threadId;          // set by Start: for tests

  CriticalLock lock;
  ClockTimeline timeline GUARDED_BY(lock);
  ClockAdvise* advises GUARDED_BY(lock);  // earliest due first; equal dues in advise order
  DWORD_PTR nextCookie GUARDED_BY(lock);
  LONGLONG wakeAt GUARDED_BY(lock);  // the counter the thread waits for
  bool wakeSet GUARDED_BY(lock);     // wake is signalled and not yet reset
  bool closed GUARDED_BY(lock);
};

HRESULT CounterClock::Core::Start() {
  if (!wake.Handle()) return E_OUTOFMEMORY;
  // The thread keeps the module loaded until its very last instruction
  // (FreeLibraryAndExitThread): it outlives the clock, so DllCanUnloadNow
  // alone could not keep its code mapped.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&kInThisModule), &module)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  AddRefCore();
  const HANDLE thread = CreateThread(nullptr, kThreadStack, &CounterClock::Core::ThreadMain, this,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, &threadId);
  if (!thread) {
    const HRESULT result = HRESULT_FROM_WIN32(GetLastError());
    ReleaseCore();
    FreeLibrary(module);
    return result;
  }
  // As the platform's clock does: an advise is signalled as soon as its time
  // comes, whatever else the process runs.
  SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  CloseHandle(thread);
  return S_OK;
}

DWORD WINAPI CounterClock::Core::ThreadMain(void* shared) {
  Core* core = static_cast<Core*>(shared);
  const HMODULE module = core->module;
  core->Run();
  core->ReleaseCore();
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

void CounterClock::Core::Run() {
  for (;;) {
    ClockAdvise* ended = nullptr;
    LONGLONG until;
    {
      LockHolder hold(&lock);
      if (closed) return;
      if (wakeSet) {
        wake.Reset();
        wakeSet = false;
      }
      until = FireDueLocked(&ended);
      wakeAt = until;
    }
    FreeAdvises(ended);
    // Set by an advise, a bend or Close, all after they changed the list or
    // the timeline under the lock: the next pass sees what they did.
    counter->WaitUntil(wake.Handle(), until);
  }
}

LONGLONG CounterClock::Core::FireDueLocked(ClockAdvise** ended) {
  const REFERENCE_TIME now = NowLocked();
  while (advises && advises->due <= now) {
    ClockAdvise* advise = advises;
    advises = advise->next;
    if (advise->period == 0) {
      SetEvent(advise->handle);
      advise->next = *ended;
      *ended = advise;
      continue;
    }
    // Once for every period the clock has passed. Unsigned: a start far in
    // the past is more than the largest time before now.
    const ULONGLONG period = static_cast<ULONGLONG>(advise->period);
    const ULONGLONG due = static_cast<ULONGLONG>(advise->due);
    const ULONGLONG passed = (static_cast<ULONGLONG>(now) - due) / period + 1;
    const LONG count = passed > 0x7fffffff ? 0x7fffffff : static_cast<LONG>(passed);
    if (!ReleaseSemaphore(advise->handle, count, nullptr) && count > 1) {
      ReleaseSemaphore(advise->handle, 1, nullptr);  // past the semaphore's maximum
    }
    if (passed > (static_cast<ULONGLONG>(kLargest) - due) / period) {
      advise->next = *ended;  // its next time cannot be represented
      *ended = advise;
      continue;
    }
    advise->due = static_cast<REFERENCE_TIME>(due + passed * period);
    InsertLocked(advise);
  }
  if (!advises) return CounterSource::kNoBound;
  const LONGLONG at = timeline.CounterAt(advises->due);
  return at == ClockTimeline::kNever ? CounterSource::kNoBound : at;
}

void CounterClock::Core::InsertLocked(ClockAdvise* advise) {
  ClockAdvise** link = &advises;
  while (*link && (*link)->due <= advise->due) link = &(*link)->next;
  advise->next = *link;
  *link = advise;
}

void CounterClock::Core::WakeLocked() {
  if (wakeSet) return;
  wake.Set();
  wakeSet = true;
}

DWORD_PTR CounterClock::Core::NextCookieLocked() {
  if (nextCookie == 0) ++nextCookie;  // wrapped: 0 is no cookie
  return nextCookie++;
}

HRESULT CounterClock::Core::GetTime(REFERENCE_TIME* time) {
  LockHolder hold(&lock);
  return timeline.Read(counter->Now(), time) ? S_OK : S_FALSE;
}

HRESULT CounterClock::Core::Advise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle,
                                   DWORD_PTR* cookie) {
  if (period == 0) {
    // Already due: signalled here, with nothing to keep.
    LockHolder hold(&lock);
    if (due <= NowLocked()) {
      if (!SetEvent(handle)) return E_INVALIDARG;
      *cookie = NextCookieLocked();
      return S_OK;
    }
  }
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return E_INVALIDARG;
  }
  ClockAdvise* advise = new (std::nothrow) ClockAdvise{nullptr, 0, due, period, duplicate};
  if (!advise) {
    CloseHandle(duplicate);
    return E_OUTOFMEMORY;
  }
  LockHolder hold(&lock);
  advise->cookie = NextCookieLocked();
  *cookie = advise->cookie;
  InsertLocked(advise);
  if (timeline.CounterAt(due) < wakeAt) WakeLocked();
  return S_OK;
}

HRESULT CounterClock::Core::Unadvise(DWORD_PTR cookie) {
  ClockAdvise* found = nullptr;
  {
    LockHolder hold(&lock);
    for (ClockAdvise** link = &advises; *link; link = &(*link)->next) {
      if ((*link)->cookie != cookie) continue;
      found = *link;
      *link = found->next;
      found->next = nullptr;
      break;
    }
  }
  if (!found) return S_FALSE;
  FreeAdvises(found);
  return S_OK;
}

HRESULT CounterClock::Core::SetRateOffset(LONG ppm) {
  LockHolder hold(&lock);
  const HRESULT result = timeline.SetRateOffset(counter->Now(), ppm);
  if (result == S_OK) WakeLocked();  // every deadline's counter moved
  return result;
}

HRESULT CounterClock::Core::SetStalled(bool stalled) {
  LockHolder hold(&lock);
  const HRESULT result = timeline.SetStalled(counter->Now(), stalled);
  if (result == S_OK) WakeLocked();
  return result;
}

HRESULT CounterClock::Core::Step(REFERENCE_TIME forward) {
  LockHolder hold(&lock);
  const HRESULT result = timeline.Step(counter->Now(), forward);
  if (result == S_OK && forward > 0) WakeLocked();
  return result;
}

void CounterClock::Core::Settings(LONG* ppm, BOOL* stalled, REFERENCE_TIME* stepped) {
  LockHolder hold(&lock);
  *ppm = timeline.RateOffset();
  *stalled = timeline.Stalled() ? TRUE : FALSE;
  *stepped = timeline.Stepped();
}

void CounterClock::Core::Close() {
  ClockAdvise* dropped = nullptr;
  {
    LockHolder hold(&lock);
    closed = true;
    dropped = advises;
    advises = nullptr;
    WakeLocked();
  }
  FreeAdvises(dropped);
}

int CounterClock::Core::PendingAdvises() {
  LockHolder hold(&lock);
  int count = 0;
  for (const ClockAdvise* advise = advises; advise; advise = advise->next) ++count;
  return count;
}

HRESULT CounterClock::Create(CounterSource* counter, CounterClock** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Core* core = new (std::nothrow) Core(counter ? counter : PerformanceCounter());
  if (!core) return E_OUTOFMEMORY;
  const HRESULT started = core->Start();
  if (FAILED(started)) {
    core->ReleaseCore();
    return started;
  }
  CounterClock* clock = new (std::nothrow) CounterClock(core);
  if (!clock) {
    core->Close();
    core->ReleaseCore();
    return E_OUTOFMEMORY;
  }
  *out = clock;
  return S_OK;
}

CounterClock::CounterClock(Core* shared) : refCount(1), core(shared) {}

CounterClock::~CounterClock() {
  core->Close();
  core->ReleaseCore();
}

int CounterClock::PendingAdvises() { return core->PendingAdvises(); }

DWORD CounterClock::AdviseThreadId() const { return core->ThreadId(); }

STDMETHODIMP CounterClock::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IReferenceClock)) {
    return HandOutInterface(static_cast<IReferenceClock*>(this), out);
  }
  if (IsEqualIID(iid, IID_ITacemoClockControl)) {
    return HandOutInterface(static_cast<ITacemoClockControl*>(this), out);
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CounterClock::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) CounterClock::Release() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CounterClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  return core->GetTime(time);
}

STDMETHODIMP CounterClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                      HEVENT event, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!event) return E_INVALIDARG;
  if (streamTime > 0 ? baseTime > kLargest - streamTime : baseTime < -kLargest - 1 - streamTime) {
    return E_INVALIDARG;
  }
  return core->Advise(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event), cookie);
}

STDMETHODIMP CounterClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                          HSEMAPHORE semaphore, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!semaphore || periodTime <= 0) return E_INVALIDARG;
  return core->Advise(startTime, periodTime, reinterpret_cast<HANDLE>(semaphore), cookie);
}

STDMETHODIMP CounterClock::Unadvise(DWORD_PTR cookie) { return core->Unadvise(cookie); }

STDMETHODIMP CounterClock::SetRateOffsetPpm(LONG ppm) { return core->SetRateOffset(ppm); }

STDMETHODIMP CounterClock::Stall(BOOL stalled) { return core->SetStalled(stalled != FALSE); }

STDMETHODIMP CounterClock::Step(REFERENCE_TIME forward) { return core->Step(forward); }

STDMETHODIMP CounterClock::GetSettings(LONG* ppm, BOOL* stalled, REFERENCE_TIME* stepped) {
  if (!ppm || !stalled || !stepped) return E_POINTER;
  core->Settings(ppm, stalled, stepped);
  return S_OK;
}

}  // namespace tacemo
