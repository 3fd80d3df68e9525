#pragma once

#include <windows.h>

#include <strmif.h>

#include "platform/counter_source.h"
#include "tacemo/tacemo.h"

namespace tacemo {

// The reference clock of the stand-in for the platform's audio renderers: the
// performance counter in 100 ns units (the system clock's rate), with the
// rig's bends of ITacemoClockControl (ClockTimeline), and an advise thread of
// its own. It does not wrap the platform's system clock, whose last Release
// can hang under Wine.
//
// Its own COM object with its own count, never aggregated: a filter that
// offers it holds a reference, and the clock holds none on anything, so a
// graph may keep it after the filter is gone and the filter may be given
// another clock at any moment, with no cycle between them.
//
// Threads: any thread calls the interfaces. The advise thread, one per clock,
// signals the advises; it holds no reference on the clock, only on the state
// the two share, and ends by itself once the clock's last reference has gone
// (Release never waits for it). Pending advises are dropped at that last
// Release and never fire after it.
class CounterClock final : public IReferenceClock, public ITacemoClockControl {
 public:
  // A new clock with one reference, its advise thread running. counter: null
  // for the performance counter; another must outlive the advise thread,
  // which has ended once LiveObjectCount no longer counts the clock.
  static HRESULT Create(CounterSource* counter, CounterClock** out);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // S_FALSE when the time equals the last one GetTime returned.
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override;
  // Signals event once the clock reaches baseTime + streamTime: at once,
  // within the call, when it already has. E_INVALIDARG for a null or unusable
  // event and a sum out of range. A pending advise keeps a duplicate of the
  // handle, so a caller may close its own early: a value taken again by
  // another object is never signalled.
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                          DWORD_PTR* cookie) override;
  // Releases semaphore at startTime and once for each periodTime after it
  // (several at once when the clock passed several, as a step does).
  // E_INVALIDARG for a null or unusable semaphore and a period not above 0.
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                              HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  // S_OK when the advise was pending; S_FALSE when it is unknown, fired
  // (one-shot) or cancelled already. Once it returns, the advise never fires.
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override;

  STDMETHODIMP SetRateOffsetPpm(LONG ppm) override;
  STDMETHODIMP Stall(BOOL stalled) override;
  STDMETHODIMP Step(REFERENCE_TIME forward) override;
  STDMETHODIMP GetSettings(LONG* ppm, BOOL* stalled, REFERENCE_TIME* stepped) override;

  class Core;  // what the clock shares with its advise thread (counter_clock.cpp)

 private:
  friend class CounterClockTestAccess;

  explicit CounterClock(Core* shared);
  // Only Release destroys it.
  ~CounterClock();
  CounterClock(const CounterClock&) = delete;
  CounterClock& operator=(const CounterClock&) = delete;

  // For tests (CounterClockTestAccess).
  int PendingAdvises();
  DWORD AdviseThreadId() const;

  volatile LONG refCount;  // Interlocked only
  Core* const core;        // one of its two references; the advise thread holds the other
};

}  // namespace tacemo
