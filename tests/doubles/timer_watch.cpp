/*
 * Counts a module's multimedia timer calls by putting its own functions in place of the module's
 * winmm imports. WatchModuleTimers patches the imports one by one and keeps the function each had
 * before; the counting functions update the interlocked counters and pass the call on to the kept
 * function. ModuleTimerCounts and RaisedPeriods read the counters, which run on for the life of
 * the process.
 */
#include "doubles/timer_watch.h"

#include <mmsystem.h>

#include "doubles/import_patch.h"
#include "object/result.h"

namespace tacemo::testing {
namespace {

using PeriodFunction = MMRESULT(WINAPI*)(UINT);
using SetEventFunction = MMRESULT(WINAPI*)(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);

PeriodFunction platformBeginPeriod = nullptr;
PeriodFunction platformEndPeriod = nullptr;
SetEventFunction platformSetEvent = nullptr;

volatile LONG beginCalls = 0;
volatile LONG endCalls = 0;
volatile LONG unpairedEnds = 0;
volatile LONG raised = 0;  // begin minus matched end
volatile LONG armedTimers = 0;
volatile LONG refusedTimers = 0;

MMRESULT WINAPI CountingBeginPeriod(UINT period) {
  InterlockedIncrement(&beginCalls);
  InterlockedIncrement(&raised);
  return platformBeginPeriod(period);
}

MMRESULT WINAPI CountingEndPeriod(UINT period) {
  InterlockedIncrement(&endCalls);
  // One count covers all period values. An end with nothing raised takes it from 0 to -1; it is
  // then put back to 0 and noted as unpaired, so that a stray end does not cancel a later raise.
  if (InterlockedDecrement(&raised) < 0) {
    InterlockedIncrement(&raised);
    InterlockedIncrement(&unpairedEnds);
  }
  return platformEndPeriod(period);
}

MMRESULT WINAPI CountingSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback,
                                 DWORD_PTR user, UINT flags) {
  const MMRESULT id = platformSetEvent(delayMs, resolutionMs, callback, user, flags);
  InterlockedIncrement(id ? &armedTimers : &refusedTimers);
  return id;
}

// A module that does not import a function never calls it: nothing to count.
HRESULT PatchIfImported(HMODULE module, const char* function, ImportedFunction replacement,
                        ImportedFunction* original) {
  const HRESULT result = PatchImport(module, "winmm.dll", function, replacement, original);
  return result == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) ? S_FALSE : result;
}

}  // namespace

HRESULT WatchModuleTimers(HMODULE module) {
  // A kept pointer means the module is already hooked. Patching again could keep a counting
  // function as the platform's, and it would then call itself.
  if (platformBeginPeriod || platformEndPeriod || platformSetEvent) return S_OK;
  ImportedFunction original = nullptr;
  RETURN_IF_FAILED(
      PatchIfImported(module, "timeBeginPeriod", AsImported(&CountingBeginPeriod), &original));
  platformBeginPeriod = FromImported<PeriodFunction>(original);
  // Cleared so that an import the module lacks, which S_FALSE lets through, does not inherit the
  // previous function's pointer.
  original = nullptr;
  RETURN_IF_FAILED(
      PatchIfImported(module, "timeEndPeriod", AsImported(&CountingEndPeriod), &original));
  platformEndPeriod = FromImported<PeriodFunction>(original);
  original = nullptr;
  RETURN_IF_FAILED(
      PatchIfImported(module, "timeSetEvent", AsImported(&CountingSetEvent), &original));
  platformSetEvent = FromImported<SetEventFunction>(original);
  return S_OK;
}

TimerCounts ModuleTimerCounts() {
  return {beginCalls, endCalls, unpairedEnds, armedTimers, refusedTimers};
}

LONG RaisedPeriods() { return raised; }

}  // namespace tacemo::testing
