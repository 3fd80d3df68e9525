// tacemo-stress.exe: drives renderers of the module beside it from several
// threads at once with seeded random operations and prints the figures of what
// went wrong (all 0 for a pass). See stress_rig.h for what one renderer's run
// does and checks, and stress_options.cpp for the command line.
#include <windows.h>

#include <objbase.h>
#include <uuids.h>

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "doubles/poisoned_clock.h"
#include "op_journal.h"
#include "renderer_module.h"
#include "stress_figures.h"
#include "stress_options.h"
#include "stress_rig.h"
#include "support/scoped_co_init.h"

namespace tacemo::stress {
namespace {

using Microsoft::WRL::ComPtr;

// The process exit codes; wmain returns 0 for a pass and for the help text. Hang and crash end the
// process from within their report, never through RunStress's return.
constexpr int kExitFailed = 1;
constexpr int kExitHang = 2;
constexpr int kExitCrash = 3;
constexpr int kExitSetup = 4;

const char* ArchitectureName() { return sizeof(void*) == 8 ? "x64" : "x86"; }

// What the watchdog and the crash handler report from.
struct RunState {
  // These three point at what RunStress owns or was given, so they hold only while it runs.
  const StressOptions* options = nullptr;
  StressFigures* figures = nullptr;
  std::vector<std::unique_ptr<StressRig>>* rigs = nullptr;
  volatile LONG reporting = 0;  // the first fatal report wins; others wait for the end
};
RunState run;

void PrintReplay(HANDLE out) {
  WriteLine(out, "replay: tacemo-stress --seed %llu --ops %lu --graphs %lu", run.options->seed,
            run.options->operations, run.options->graphs);
}

// Takes the totals as they stand at the call. In a fatal report other threads may still be adding,
// so the caller counts its own hang or crash first.
void PrintFinal(HANDLE out) {
  const TimerCounts timers = ModuleTimerCounts();
  StressReport report = MakeReport(*run.figures, timers.armed, timers.refused);
  report.seed = run.options->seed;
  report.operationsPerRenderer = run.options->operations;
  report.renderers = run.options->graphs;
  PrintFigures(out, report);
  PrintReportJson(out, report);
}

// Ends the process after a fatal report: its threads are stuck or broken, and
// nothing they hold may be waited for.
[[noreturn]] void EndProcess(int code) {
  // Runs no destructors and flushes no C runtime buffers, so everything to be reported must have
  // been written before.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) Sleep(INFINITE);
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  // Runs on the thread that faulted. A later one sleeps here until the first reporter ends the
  // process; returning would pass its exception on and could cut the report short.
  if (InterlockedExchange(&run.reporting, 1) != 0) {
    Sleep(INFINITE);
  }
  const HANDLE out = StandardOutput();
  const void* address = exception->ExceptionRecord->ExceptionAddress;
  HMODULE module = nullptr;
  char moduleName[MAX_PATH] = "?";
  // Takes no reference on the module, so none is given back. For an address in no module the name
  // stays "?" and the base null, so 0x1000 prints as ?+0x1000.
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(address), &module)) {
    GetModuleFileNameA(module, moduleName, MAX_PATH);
  }
  WriteLine(out, "CRASH: exception 0x%08lX at %p (%s+0x%lx) on thread %lu, seed %llu",
            static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode), address,
            moduleName,
            static_cast<unsigned long>(static_cast<const char*>(address) -
                                       reinterpret_cast<const char*>(module)),
            GetCurrentThreadId(), run.options->seed);
  if (run.rigs) {
    for (auto& rig : *run.rigs) rig->PrintJournals(out);
  }
  ++run.figures->crashes;
  PrintFinal(out);
  PrintReplay(out);
  EndProcess(kExitCrash);
}

struct Watchdog {
  SyncEvent stop{TRUE};
  HANDLE thread = nullptr;
};

// Polls every 250 ms until stop is set, so with a limit of 5000 ms a stuck call is reported at
// roughly 5000 to 5250 ms. It walks the rigs without a lock: RunStress changes the vector only
// before this thread starts and after it has ended.
DWORD WINAPI WatchForHangs(void* context) {
  auto* watchdog = static_cast<Watchdog*>(context);
  while (WaitForSingleObject(watchdog->stop.Handle(), 250) == WAIT_TIMEOUT) {
    const DWORD now = GetTickCount();
    for (auto& rig : *run.rigs) {
      OpJournal* journal = nullptr;
      const DWORD busy = rig->LongestBusy(now, &journal);
      if (busy <= run.options->watchdogMs) continue;
      // A thread asleep in ReportCrash may have left its operation open and would soon look hung,
      // so a report already begun makes the watchdog leave.
      if (InterlockedExchange(&run.reporting, 1) != 0) return 0;
      const HANDLE out = StandardOutput();
      WriteLine(out, "HANG: renderer %lu, %s thread: one call under way for %lu ms (seed %llu)",
                rig->Index(), journal->Name(), busy, run.options->seed);
      rig->PrintJournals(out);
      ++run.figures->hangs;
      PrintFinal(out);
      PrintReplay(out);
      EndProcess(kExitHang);
    }
  }
  return 0;
}

// Releases `object`'s reference and says how many others remain. Exact for
// the platform's clocks as for this program's own objects.
ULONG OtherReferences(IUnknown* object) {
  // The added reference makes Release return the count as it was before, the caller's own
  // included. With only the caller holding the object, 1 goes to 2 and back to 1, and the result
  // is 0.
  object->AddRef();
  return object->Release() - 1;
}

int RunStress(const StressOptions& options) {
  StressFigures figures;
  std::vector<std::unique_ptr<StressRig>> rigs;
  run.options = &options;
  run.figures = &figures;
  run.rigs = &rigs;
  // ReportCrash reads run.options and run.figures without a null check, so it is installed after
  // they are set.
  SetUnhandledExceptionFilter(ReportCrash);
  const HANDLE out = StandardOutput();

  tools::RendererModule module;
  HRESULT result = module.Load();
  if (FAILED(result)) {
    WriteLine(out, "tacemo-stress: cannot load the module beside this program: 0x%08lX",
              static_cast<unsigned long>(result));
    return kExitSetup;
  }
  result = WatchModuleTimers(GetModuleHandleW(module.Path()));
  if (FAILED(result)) {
    WriteLine(out, "tacemo-stress: cannot watch the module's timer calls: 0x%08lX",
              static_cast<unsigned long>(result));
    return kExitSetup;
  }
  // Held until RunStress returns: the checks at the end rely on this array owning exactly one
  // reference to each clock.
  ComPtr<IReferenceClock> clocks[2];
  for (auto& clock : clocks) {
    result =
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&clock));
    if (FAILED(result)) {
      WriteLine(out, "tacemo-stress: no system clock: 0x%08lX", static_cast<unsigned long>(result));
      return kExitSetup;
    }
  }

  ArrivalBarrier finalSettle(static_cast<LONG>(options.graphs));
  RigContext context = {&options, &module,      clocks[0].Get(),    clocks[1].Get(),
                        &figures, &finalSettle, options.graphs == 1};
  // Every rig is created before the first is started, so a failure here can simply return. Once
  // threads run, a failed start has to end the process.
  for (ULONG i = 0; i < options.graphs; ++i) {
    std::unique_ptr<StressRig> rig(new (std::nothrow) StressRig(i, context));
    if (!rig) return kExitSetup;
    result = rig->Create();
    if (FAILED(result)) {
      WriteLine(out, "tacemo-stress: setting up renderer %lu failed: 0x%08lX", i,
                static_cast<unsigned long>(result));
      return kExitSetup;
    }
    rigs.push_back(std::move(rig));
  }

  Watchdog watchdog;
  watchdog.thread = CreateThread(nullptr, 0, WatchForHangs, &watchdog, 0, nullptr);
  const DWORD started = GetTickCount();
  std::vector<HANDLE> threads;
  for (auto& rig : rigs) {
    result = rig->Start();
    if (FAILED(result)) {
      WriteLine(out, "tacemo-stress: starting renderer %lu's threads failed: 0x%08lX", rig->Index(),
                static_cast<unsigned long>(result));
      EndProcess(kExitSetup);  // the others already run and wait for it
    }
    threads.push_back(rig->GraphThread());
  }
  // One wait takes at most MAXIMUM_WAIT_OBJECTS (64) handles, so 100 threads are waited for as 64
  // and then 36. There is no timeout here; for a stuck call the watchdog ends the process.
  for (size_t first = 0; first < threads.size(); first += MAXIMUM_WAIT_OBJECTS) {
    const size_t count = threads.size() - first < MAXIMUM_WAIT_OBJECTS ? threads.size() - first
                                                                       : MAXIMUM_WAIT_OBJECTS;
    WaitForMultipleObjects(static_cast<DWORD>(count), &threads[first], TRUE, INFINITE);
  }
  const DWORD elapsedMs = GetTickCount() - started;
  // The watchdog has to be gone before the rigs are, as it reads them on each round.
  watchdog.stop.Set();
  WaitForSingleObject(watchdog.thread, INFINITE);
  CloseHandle(watchdog.thread);
  // Set to null first so that a crash while the rigs are being destroyed does not make ReportCrash
  // walk them.
  run.rigs = nullptr;
  rigs.clear();

  // With every renderer released, the module must be ready to unload and the
  // clocks referenced by nobody but this program.
  if (module.CanUnloadNow() != S_FALSE) {
    WriteLine(out, "FAIL: DllCanUnloadNow said yes while its class factory was held");
    ++figures.failedChecks;
  }
  // With the factory gone too, the answer must turn from S_FALSE to S_OK; anything else counts as
  // a leak.
  module.ReleaseFactory();
  result = module.CanUnloadNow();
  if (result != S_OK) {
    WriteLine(out, "FAIL: DllCanUnloadNow answered 0x%08lX after every object was released",
              static_cast<unsigned long>(result));
    ++figures.leakedObjects;
  }
  // The clock threads' poisoned clocks each hold one of these two: a clock a
  // renderer kept shows in both counts.
  const LONG poisonedLeft = testing::PoisonedClock::LiveCount();
  if (poisonedLeft != 0) {
    WriteLine(out, "FAIL: %ld poisoned clock(s) still referenced after every renderer's release",
              poisonedLeft);
    ++figures.leakedObjects;
  }
  for (auto& clock : clocks) {
    const ULONG others = OtherReferences(clock.Get());
    if (others != 0) {
      WriteLine(out, "FAIL: a clock kept %lu reference(s) from the renderers", others);
      ++figures.leakedObjects;
    }
  }
  const TimerCounts timers = ModuleTimerCounts();
  // Equal totals are not enough: three begins and three ends still fail if one of those ends is
  // counted as unpaired.
  if (RaisedPeriods() != 0 || timers.unpairedEnd != 0 || timers.beginPeriod != timers.endPeriod) {
    WriteLine(out, "FAIL: timeBeginPeriod %ld, timeEndPeriod %ld (%ld without a raise)",
              timers.beginPeriod, timers.endPeriod, timers.unpairedEnd);
    ++figures.periodImbalance;
  }
  WriteLine(out,
            "tacemo-stress: %s, %lu renderer(s), %lu s, resolution raised and restored %ld times",
            ArchitectureName(), options.graphs, (elapsedMs + 500) / 1000, timers.beginPeriod);
  PrintFinal(out);
  if (figures.Failures() != 0) {
    PrintReplay(out);
    return kExitFailed;
  }
  return 0;
}

}  // namespace
}  // namespace tacemo::stress

int wmain(int argc, wchar_t** argv) {
  using namespace tacemo::stress;
  StressOptions options;
  char error[200] = {};
  if (FAILED(ParseStressOptions(argc - 1, argv + 1, &options, error, sizeof(error)))) {
    WriteLine(GetStdHandle(STD_ERROR_HANDLE), "tacemo-stress: %s\n\n%s", error, kStressUsage);
    return kExitSetup;
  }
  if (options.help) {
    WriteLine(StandardOutput(), "%s", kStressUsage);
    return 0;
  }
  if (!options.seedGiven) {
    // Widening before the shift keeps the tick count's upper bits, and the process id tells apart
    // two runs started in the same tick. Tick 1 and process 4 give 0x100004.
    options.seed = (static_cast<ULONGLONG>(GetTickCount()) << 20) ^ GetCurrentProcessId();
  }
  WriteLine(StandardOutput(),
            "tacemo-stress: %s, seed %llu, %lu operations per renderer, %lu renderer(s)",
            ArchitectureName(), options.seed, options.operations, options.graphs);
  // Outlives the clocks and rigs, since RunStress's locals are gone before this is destroyed.
  const tacemo::support::ScopedCoInit com;
  return RunStress(options);
}
