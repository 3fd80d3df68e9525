#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>

#include "doubles/test_com.h"
#include "object/critical_lock.h"

namespace tacemo::testing {

// A reference clock whose time moves only when the test sets it. An advise
// signals its event by SetEvent once the time reaches base + stream time: at
// once inside AdviseTime when that time has already come, otherwise inside the
// SetTime or Advance that reaches it (on the test's thread). The event handles
// are not duplicated: Unadvise before closing one.
//
// Starts at time 0 with one reference, owned by the creator (Adopt it).
// Any thread may call anything; one lock, taken innermost, which is held while
// events are signalled so that no advise fires after its Unadvise has returned.
class FakeClock : public DoubleUnknown<IReferenceClock> {
 public:
  FakeClock();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;

  // The current time, or the FailGetTime result (a success result still writes
  // the time).
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override;
  // A non-zero cookie and S_OK; the FailAdvise result instead when one is set.
  // E_POINTER for a null cookie, E_INVALIDARG for a null event.
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                          DWORD_PTR* cookie) override;
  // Releases the semaphore once for each period reached, the first at
  // startTime. Fails like AdviseTime; E_INVALIDARG for a period <= 0.
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                              HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  // S_OK when the cookie was pending, S_FALSE otherwise (fired, cancelled, unknown).
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override;

  // Moves the time (backwards too) and fires every advise now due.
  void SetTime(REFERENCE_TIME now);
  void Advance(REFERENCE_TIME delta);
  REFERENCE_TIME Now();

  // Makes AdviseTime and AdvisePeriodic return hr without advising; S_OK ends it.
  void FailAdvise(HRESULT hr);
  // Makes GetTime return hr; S_OK ends it.
  void FailGetTime(HRESULT hr);

  // Advises accepted and neither fired (one-shot) nor cancelled.
  int PendingAdvises();
  // Waits until at least count advises are pending (another thread's, as a
  // streaming thread scheduling its sample); false when timeoutMs ran out.
  bool WaitForPendingAdvises(int count, DWORD timeoutMs);
  // Every AdviseTime call, failed ones included; AdvisePeriodic not counted.
  int AdviseCalls();
  int UnadviseCalls();
  // Arguments of the last AdviseTime call (0 before the first).
  REFERENCE_TIME LastAdviseBase();
  REFERENCE_TIME LastAdviseStream();
  // The cookie the last successful AdviseTime handed out (0 before the first).
  DWORD_PTR LastAdviseCookie();

 protected:
  // Only Release destroys a double.
  virtual ~FakeClock();

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one-shot
    HANDLE handle;          // not owned: an event, or a semaphore when periodic
  };

  // Signals what is due at now and drops the fired one-shots.
  void FireDue() REQUIRES(lock);

  CriticalLock lock;
  REFERENCE_TIME now GUARDED_BY(lock) = 0;
  HRESULT adviseResult GUARDED_BY(lock) = S_OK;
  HRESULT getTimeResult GUARDED_BY(lock) = S_OK;
  DWORD_PTR nextCookie GUARDED_BY(lock) = 1;
  std::vector<Advise> advises GUARDED_BY(lock);
  int adviseCalls GUARDED_BY(lock) = 0;
  int unadviseCalls GUARDED_BY(lock) = 0;
  REFERENCE_TIME lastBase GUARDED_BY(lock) = 0;
  REFERENCE_TIME lastStream GUARDED_BY(lock) = 0;
  DWORD_PTR lastCookie GUARDED_BY(lock) = 0;
};

}  // namespace tacemo::testing
