#pragma once

#include <windows.h>

#include "object/critical_lock.h"
#include "platform/sync_event.h"
#include "play_report.h"
#include "stopwatch.h"

namespace tacemo::play {

// Ends the process when the graph stops answering (a RenderFile, a Stop or a
// state change that never returns), so that bad input can never hang the
// player. Its own thread waits; the main thread moves the deadline.
class Watchdog {
 public:
  // How the process ends once the line (and the report) are out; the tests'
  // stands in for TerminateProcess of this process.
  using EndProcess = void (*)(UINT code, void* context);

  Watchdog(const Stopwatch* stopwatch, const Console* console, EndProcess end = nullptr,
           void* endContext = nullptr);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // atSeconds on the stopwatch; stage says what the player was doing.
  void Arm(double atSeconds, const wchar_t* stage);
  void Disarm();
  void SetStage(const wchar_t* stage);
  // With --json the watchdog reports too: what is known of the run before the
  // graph is built (the graph's own facts may be mid-change when it fires).
  void ReportAsJson(const RunSummary& summary);

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Watch();
  void Fire() REQUIRES(lock);

  const Stopwatch* const stopwatch;  // not owned
  const Console* const console;      // not owned
  const EndProcess end;
  void* const endContext;
  CriticalLock lock;
  bool stopping GUARDED_BY(lock) = false;
  bool armed GUARDED_BY(lock) = false;
  double deadline GUARDED_BY(lock) = 0;
  const wchar_t* currentStage GUARDED_BY(lock) = L"starting";
  bool reportJson GUARDED_BY(lock) = false;
  RunSummary jsonSummary GUARDED_BY(lock);
  SyncEvent changed{FALSE};
  HANDLE thread = nullptr;
};

}  // namespace tacemo::play
