/*
 * Keeps a time that moves only by SetTime and Advance, and a list of advises waiting for it. Both
 * advise calls add an entry and then run FireDue, as does each change of the time, so whatever is
 * due is signalled before the call returns. All state is under one lock, which FireDue expects its
 * caller to hold. One-shot and periodic advises share the list and the cookie counter, and a
 * period of 0 tells them apart.
 */
#include "doubles/fake_clock.h"

#include <algorithm>

namespace tacemo::testing {

FakeClock::FakeClock() = default;

FakeClock::~FakeClock() = default;

STDMETHODIMP FakeClock::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IReferenceClock)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IReferenceClock*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP FakeClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  LockHolder holder(&lock);
  if (SUCCEEDED(getTimeResult)) *time = now;
  return getTimeResult;
}

STDMETHODIMP FakeClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                   DWORD_PTR* cookie) {
  LockHolder holder(&lock);
  // Counted and noted before any check, so that rejected calls show up too; lastCookie changes
  // only on success.
  ++adviseCalls;
  lastBase = baseTime;
  lastStream = streamTime;
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!event) return E_INVALIDARG;
  if (FAILED(adviseResult)) return adviseResult;
  const DWORD_PTR given = nextCookie++;
  lastCookie = given;
  *cookie = given;
  // The cookie is already written when FireDue signals, so a thread woken by the event can rely on
  // it.
  advises.push_back({given, baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event)});
  FireDue();
  return S_OK;
}

STDMETHODIMP FakeClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                       HSEMAPHORE semaphore, DWORD_PTR* cookie) {
  LockHolder holder(&lock);
  if (!cookie) return E_POINTER;
  *cookie = 0;
  // A period of 0 would be taken for a one-shot in FireDue, and its handle passed to SetEvent.
  if (!semaphore || periodTime <= 0) return E_INVALIDARG;
  if (FAILED(adviseResult)) return adviseResult;
  const DWORD_PTR given = nextCookie++;
  *cookie = given;
  advises.push_back({given, startTime, periodTime, reinterpret_cast<HANDLE>(semaphore)});
  FireDue();
  return S_OK;
}

STDMETHODIMP FakeClock::Unadvise(DWORD_PTR cookie) {
  LockHolder holder(&lock);
  ++unadviseCalls;
  const auto found = std::find_if(advises.begin(), advises.end(), [cookie](const Advise& advise) {
    return advise.cookie == cookie;
  });
  // A fired one-shot has left the list, so its cookie ends here; a periodic advise stays until it
  // is cancelled.
  if (found == advises.end()) return S_FALSE;
  advises.erase(found);
  return S_OK;
}

void FakeClock::SetTime(REFERENCE_TIME time) {
  LockHolder holder(&lock);
  now = time;
  FireDue();
}

void FakeClock::Advance(REFERENCE_TIME delta) {
  LockHolder holder(&lock);
  now += delta;
  FireDue();
}

REFERENCE_TIME FakeClock::Now() {
  LockHolder holder(&lock);
  return now;
}

void FakeClock::FailAdvise(HRESULT hr) {
  LockHolder holder(&lock);
  adviseResult = hr;
}

void FakeClock::FailGetTime(HRESULT hr) {
  LockHolder holder(&lock);
  getTimeResult = hr;
}

int FakeClock::PendingAdvises() {
  LockHolder holder(&lock);
  return static_cast<int>(advises.size());
}

bool FakeClock::WaitForPendingAdvises(int count, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  // The lock is free between polls, so the other thread can get its advise in. One that is due at
  // once fires inside its own call and is never seen here.
  while (PendingAdvises() < count) {
    // The unsigned difference stays right when the tick count wraps.
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

int FakeClock::AdviseCalls() {
  LockHolder holder(&lock);
  return adviseCalls;
}

int FakeClock::UnadviseCalls() {
  LockHolder holder(&lock);
  return unadviseCalls;
}

REFERENCE_TIME FakeClock::LastAdviseBase() {
  LockHolder holder(&lock);
  return lastBase;
}

REFERENCE_TIME FakeClock::LastAdviseStream() {
  LockHolder holder(&lock);
  return lastStream;
}

DWORD_PTR FakeClock::LastAdviseCookie() {
  LockHolder holder(&lock);
  return lastCookie;
}

void FakeClock::FireDue() {
  for (auto it = advises.begin(); it != advises.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    if (it->period == 0) {
      SetEvent(it->handle);
      it = advises.erase(it);
      continue;
    }
    // Counts the periods reached in one jump: due 100, period 50 and now 220 give 120 / 50 + 1 = 3
    // releases, for 100, 150 and 200, and the next due time is 250.
    const REFERENCE_TIME periods = (now - it->due) / it->period + 1;
    ReleaseSemaphore(it->handle, static_cast<LONG>(std::min<REFERENCE_TIME>(periods, MAXLONG)),
                     nullptr);
    it->due += periods * it->period;
    ++it;
  }
}

}  // namespace tacemo::testing
