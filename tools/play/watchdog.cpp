/*
 * Runs one thread that sleeps until the deadline or until the event is set, then reads the shared
 * state afresh under the lock. Arm, Disarm and the destructor change that state first and set the
 * event afterwards, so a wake finds the new values. Once the deadline passes, the thread prints
 * the message and any JSON report, then calls end.
 */
#include "watchdog.h"

#include "play_time.h"

namespace tacemo::play {

namespace {

void TerminateSelf(UINT code, void*) {
  // TerminateProcess, not ExitProcess: a thread stuck in the graph may hold
  // the loader lock that detaching DLLs would need.
  TerminateProcess(GetCurrentProcess(), code);
}

}  // namespace

Watchdog::Watchdog(const Stopwatch* stopwatch, const Console* console, EndProcess end,
                   void* endContext)
    : stopwatch(stopwatch),
      console(console),
      end(end != nullptr ? end : &TerminateSelf),
      endContext(endContext) {
  // Started in the body, when all members are built, because Watch uses them at once.
  thread = CreateThread(nullptr, 0, &Watchdog::ThreadMain, this, 0, nullptr);
}

Watchdog::~Watchdog() {
  {
    LockHolder holder(&lock);
    stopping = true;
  }
  changed.Set();
  if (thread != nullptr) {
    // The thread uses the lock and the event, so it must be gone before they are destroyed.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

void Watchdog::Arm(double atSeconds, const wchar_t* stage) {
  {
    LockHolder holder(&lock);
    armed = true;
    deadline = atSeconds;
    currentStage = stage;
  }
  changed.Set();
}

void Watchdog::Disarm() {
  {
    LockHolder holder(&lock);
    armed = false;
  }
  changed.Set();
}

// No event is set, as a new stage leaves the deadline alone. Only the pointer is kept, so the text
// must outlive its use.
void Watchdog::SetStage(const wchar_t* stage) {
  LockHolder holder(&lock);
  currentStage = stage;
}

void Watchdog::ReportAsJson(const RunSummary& summary) {
  LockHolder holder(&lock);
  jsonSummary = summary;
  jsonSummary.facts = nullptr;
  jsonSummary.plan = nullptr;
  jsonSummary.record = nullptr;
  reportJson = true;
}

DWORD WINAPI Watchdog::ThreadMain(void* self) {
  static_cast<Watchdog*>(self)->Watch();
  return 0;
}

void Watchdog::Watch() {
  for (;;) {
    DWORD waitMs = INFINITE;
    {
      LockHolder holder(&lock);
      if (stopping) return;
      if (armed) {
        const double left = deadline - stopwatch->Seconds();
        if (left <= 0) return Fire();
        // The added millisecond rounds up: with 0.0004 s left the wait is 1 ms, where 0 would make
        // the loop spin.
        waitMs = static_cast<DWORD>(left * 1000) + 1;
      }
    }
    // Set by Arm, Disarm and the destructor, with the lock already left.
    WaitForSingleObject(changed.Handle(), waitMs);
  }
}

// Watch returns after this call, so it fires at most once even if end returns.
void Watchdog::Fire() {
  const std::wstring message = L"timed out after " + FormatSeconds(stopwatch->Seconds()) +
                               L": the graph stopped responding while " + currentStage;
  console->Err(L"tacemo-play: " + message + L"\n");
  if (reportJson) {
    jsonSummary.status = PlayStatus::Fail(ExitCode::kTimeout, message);
    console->Out(FormatJsonReport(jsonSummary));
  }
  end(static_cast<UINT>(ExitCode::kTimeout), endContext);
}

}  // namespace tacemo::play
