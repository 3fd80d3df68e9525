/*
 * Counts the multimedia timer calls a module makes by pointing its winmm imports at counting
 * wrappers. Each wrapper passes its arguments on to the platform function saved during patching
 * and returns that result unchanged. The counters are shared by the whole process and changed with
 * interlocked operations, since calls may come from several threads.
 */
#include "timer_watch.h"

#include <mmsystem.h>

#include "import_patch.h"
#include "object/result.h"

namespace tacemo::stress {
namespace {

using PeriodFunction = MMRESULT(WINAPI*)(UINT);
using SetEventFunction = MMRESULT(WINAPI*)(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);

// There is a single set of saved functions, so one module is watched per process.
PeriodFunction platformBeginPeriod = nullptr;
PeriodFunction platformEndPeriod = nullptr;
SetEventFunction platformSetEvent = nullptr;

volatile LONG beginCalls = 0;
volatile LONG endCalls = 0;
volatile LONG unpairedEnds = 0;
volatile LONG raised = 0;  // begin minus matched end
volatile LONG armedTimers = 0;
volatile LONG refusedTimers = 0;

// Counts whatever the platform answers, so a refused period is also raised until its end.
MMRESULT WINAPI CountingBeginPeriod(UINT period) {
  InterlockedIncrement(&beginCalls);
  InterlockedIncrement(&raised);
  return platformBeginPeriod(period);
}

MMRESULT WINAPI CountingEndPeriod(UINT period) {
  InterlockedIncrement(&endCalls);
  // An end with no begin outstanding takes the count from 0 to -1; putting it back to 0 lets the
  // next begin read as 1.
  if (InterlockedDecrement(&raised) < 0) {
    InterlockedIncrement(&raised);
    InterlockedIncrement(&unpairedEnds);
  }
  return platformEndPeriod(period);
}

MMRESULT WINAPI CountingSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback,
                                 DWORD_PTR user, UINT flags) {
  const MMRESULT id = platformSetEvent(delayMs, resolutionMs, callback, user, flags);
  // An id of 0 means no timer was set.
  InterlockedIncrement(id ? &armedTimers : &refusedTimers);
  return id;
}

}  // namespace

HRESULT WatchModuleTimers(HMODULE module) {
  if (platformBeginPeriod) return S_OK;
  ImportedFunction original = nullptr;
  RETURN_IF_FAILED(PatchImport(module, "winmm.dll", "timeBeginPeriod",
                               AsImported(&CountingBeginPeriod), &original));
  platformBeginPeriod = FromImported<PeriodFunction>(original);
  RETURN_IF_FAILED(PatchImport(module, "winmm.dll", "timeEndPeriod",
                               AsImported(&CountingEndPeriod), &original));
  platformEndPeriod = FromImported<PeriodFunction>(original);
  RETURN_IF_FAILED(PatchImport(module, "winmm.dll", "timeSetEvent", AsImported(&CountingSetEvent),
                               &original));
  platformSetEvent = FromImported<SetEventFunction>(original);
  return S_OK;
}

// Reads without a lock, so totals taken during calls may be from slightly different moments.
TimerCounts ModuleTimerCounts() {
  return {beginCalls, endCalls, unpairedEnds, armedTimers, refusedTimers};
}

LONG RaisedPeriods() { return raised; }

}  // namespace tacemo::stress
