#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo::testing {

// A reference clock that lives alone on a page of its own and takes the page
// with it: its last Release releases the inner clock it forwards to and
// decommits the page, so any later call through a stale pointer (AddRef and
// Release included) faults at once instead of reading memory that still
// looks alive, as a freed heap block of the platform's system clock does.
// The page is handed out again only after the next 16384 clocks have been
// made, so a stale pointer does not land on a younger clock before it
// faults.
//
// GetTime, AdviseTime, AdvisePeriodic and Unadvise go to the inner clock (the
// platform's CLSID_SystemClock, or a FakeClock where a test needs exact
// control), so clocks made over one inner clock share one time line and can
// replace each other mid-stream. Advises belong to the inner clock: one still
// pending when this clock dies fires as the inner clock decides.
//
// Not part of graph_doubles' DoubleUnknown family (whose last Release
// deletes): LiveCount counts these alone. Any thread may call anything.
class PoisonedClock final : public IReferenceClock {
 public:
  // A new clock over inner (which it references until it dies), with one
  // reference for the caller. E_POINTER for a null out pointer, E_INVALIDARG
  // for a null inner clock, E_OUTOFMEMORY when no page can be committed.
  static HRESULT Create(IReferenceClock* inner, IReferenceClock** out);
  // The inner clock when clock is a PoisonedClock, else null; no reference
  // is added. The caller must hold a reference on clock.
  static IReferenceClock* InnerOf(IUnknown* clock);
  // Poisoned clocks made and not yet freed, in the whole process.
  static LONG LiveCount();
  // Poisoned clocks made since the process started.
  static LONG CreatedCount();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // The last one frees the clock's page: the pointer is poison from then on.
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetTime(REFERENCE_TIME* time) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                          DWORD_PTR* cookie) override;
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                              HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override;

  // The interlocked count: exact, for tests that pin who holds what.
  LONG RefCount() const { return refCount; }
  // Clock calls answered (GetTime, the advises, Unadvise).
  LONG Calls() const { return calls; }

 private:
  explicit PoisonedClock(IReferenceClock* innerClock);
  ~PoisonedClock() = default;
  PoisonedClock(const PoisonedClock&) = delete;
  PoisonedClock& operator=(const PoisonedClock&) = delete;

  // Notes a call as it returns: like a real clock, which works on its own
  // state all through a call, this one touches its page after the inner
  // clock has answered, so a clock freed during a call faults too.
  HRESULT Counted(HRESULT result);

  volatile LONG refCount;        // Interlocked only
  volatile LONG calls;           // Interlocked only
  IReferenceClock* const inner;  // owned: one reference, released by the last Release
};

}  // namespace tacemo::testing
