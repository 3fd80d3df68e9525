/*
 * Records one thread's operations in a ring and writes whole lines to a handle under a single
 * output lock. Begin fills the current entry and raises busy; End lowers it and copies the entry
 * into the ring. BusyFor reads only the volatile fields, so polling never waits for a journal's
 * lock. Print holds that lock while WriteLine takes the output lock, and nothing here takes them
 * the other way round.
 */
#include "op_journal.h"

#include <cstdio>

namespace tacemo::stress {
namespace {

CriticalLock& OutputLock() {
  static CriticalLock outputLock;
  return outputLock;
}

}  // namespace

HANDLE StandardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

void WriteLineV(HANDLE out, const char* format, va_list arguments) {
  char line[1024];
  int length = vsnprintf(line, sizeof(line) - 1, format, arguments);
  if (length < 0) return;
  // vsnprintf returns the untruncated length. A text of 3000 characters is cut to 1022, and the
  // newline makes 1023 bytes.
  if (length > static_cast<int>(sizeof(line)) - 2) length = static_cast<int>(sizeof(line)) - 2;
  line[length++] = '\n';
  LockHolder holder(&OutputLock());
  DWORD written = 0;
  WriteFile(out, line, static_cast<DWORD>(length), &written, nullptr);
}

void WriteText(HANDLE out, const std::string& line) {
  const std::string whole = line + "\n";
  LockHolder holder(&OutputLock());
  DWORD written = 0;
  WriteFile(out, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}

void WriteLine(HANDLE out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteLineV(out, format, arguments);
  va_end(arguments);
}

OpJournal::OpJournal(const char* threadName) : name(threadName) {}

void OpJournal::Begin(const char* format, ...) {
  LockHolder holder(&lock);
  // Numbers start at 1, so index 0 marks a ring slot never filled, which Print skips.
  current.index = finished + 1;
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(current.text, sizeof(current.text), format, arguments);
  va_end(arguments);
  current.result = S_OK;
  // The start time goes in before busy, or BusyFor could pair the new operation with the previous
  // one's start.
  InterlockedExchange(&beganMs, static_cast<LONG>(GetTickCount()));
  InterlockedExchange(&busy, 1);
}

void OpJournal::End(HRESULT result) {
  LockHolder holder(&lock);
  InterlockedExchange(&busy, 0);
  current.result = result;
  current.tookMs = GetTickCount() - static_cast<DWORD>(beganMs);
  recent[next] = current;
  next = (next + 1) % kKept;
  InterlockedIncrement(&finished);
}

void OpJournal::LastText(char* text, size_t size) {
  LockHolder holder(&lock);
  // The slot before next is the newest: with next at 0, (0 + 11) % 12 gives 11.
  const Entry& entry = busy ? current : recent[(next + kKept - 1) % kKept];
  snprintf(text, size, "%s", entry.text);
}

DWORD OpJournal::BusyFor(DWORD nowMs) {
  if (!busy) return 0;
  // The operation may have begun after the caller read the time.
  const LONG elapsed = static_cast<LONG>(nowMs - static_cast<DWORD>(beganMs));
  return elapsed > 0 ? static_cast<DWORD>(elapsed) : 0;
}

void OpJournal::Print(HANDLE out) {
  // Not under the lock for long: the thread may hold it only between its
  // bookkeeping steps, never across an operation.
  LockHolder holder(&lock);
  WriteLine(out, "  %s thread: %ld operations done", name, finished);
  for (int i = 0; i < kKept; ++i) {
    // Once the ring is full, next is the slot to be overwritten and so the oldest.
    const Entry& entry = recent[(next + i) % kKept];
    if (entry.index == 0) continue;
    WriteLine(out, "    #%ld %s -> 0x%08lX (%lu ms)", entry.index, entry.text,
              static_cast<unsigned long>(entry.result), entry.tookMs);
  }
  if (busy) {
    WriteLine(out, "    #%ld %s ... under way for %lu ms", current.index, current.text,
              GetTickCount() - static_cast<DWORD>(beganMs));
  }
}

}  // namespace tacemo::stress
