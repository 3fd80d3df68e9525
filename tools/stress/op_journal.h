#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"

namespace tacemo::stress {

// The recent operations of one driving thread, so that a hang or a crash can
// say what each thread was doing: the operation under way (with the time it
// began) and the last few finished, with their results. Written by its one
// thread; read by the watchdog and the crash handler from any thread.
class OpJournal {
 public:
  static constexpr int kKept = 12;
  static constexpr size_t kTextSize = 120;

  explicit OpJournal(const char* threadName);
  OpJournal(const OpJournal&) = delete;
  OpJournal& operator=(const OpJournal&) = delete;

  // An operation begins; printf-style description.
  void Begin(const char* format, ...);
  void End(HRESULT result);

  // Milliseconds the operation under way has taken so far; 0 when idle.
  DWORD BusyFor(DWORD nowMs);
  LONG Finished() const { return finished; }
  // The description of the operation under way, or else of the last one.
  void LastText(char* text, size_t size);
  const char* Name() const { return name; }

  // The operation under way and the last kKept, oldest first, to `out`.
  void Print(HANDLE out);

 private:
  struct Entry {
    LONG index;
    char text[kTextSize];
    HRESULT result;
    DWORD tookMs;
  };

  const char* const name;
  CriticalLock lock;
  Entry current GUARDED_BY(lock) = {};
  volatile LONG busy = 0;
  volatile LONG beganMs = 0;
  volatile LONG finished = 0;
  Entry recent[kKept] GUARDED_BY(lock) = {};
  int next GUARDED_BY(lock) = 0;
};

// Writes to the process's standard output (or error) without the C runtime's
// buffers, which a terminated process would not flush. One line at a time
// under a process-wide lock.
void WriteLine(HANDLE out, const char* format, ...);
void WriteLineV(HANDLE out, const char* format, va_list arguments);
// The same for a line of any length, written as it is (a newline is added).
void WriteText(HANDLE out, const std::string& line);
HANDLE StandardOutput();

}  // namespace tacemo::stress
