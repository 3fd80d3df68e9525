#pragma once

#include <windows.h>

namespace tacemo::tools {

// Processor time this process has used, in 100 ns units.
//
// Under Wine, GetProcessTimes moves in 10 ms ticks, too coarse for idle costs
// of a millisecond per second. When the program runs under Wine on Linux and
// its command line carries a token unique to the run, the meter finds its own
// Linux process by that token (drive Z: maps the Linux root, /proc lists each
// process's command line) and sums the scheduler's nanosecond run time of its
// threads instead. Otherwise it falls back to GetProcessTimes.
//
// Threads that exit are no longer counted by the fine source: take both
// readings of a window while the threads of interest are alive.
//
// Construct and read on any one thread at a time.
class ProcessCpuMeter {
 public:
  // `token`: a string only this process's command line contains; null or
  // empty to use GetProcessTimes.
  explicit ProcessCpuMeter(const char* token);

  // The same without the process's main thread, with the fine source (the
  // Linux thread whose id is the process id runs the program's main). A
  // program that sleeps on its main thread while it measures leaves the
  // meter's own reading out this way. With GetProcessTimes, Now().
  LONGLONG NowWithoutMainThread() const;

  // GetProcessTimes alone: one cheap call, in 10 ms ticks under Wine. For
  // windows long and busy enough that ticks do not matter, where reading a
  // file per thread (through the wineserver, which every thread's event
  // calls also go through) would disturb what is being measured.
  static LONGLONG CoarseNow();

  const char* Source() const;

 private:
  LONGLONG FineNow(bool withMainThread) const;

  unsigned long linuxPid = 0;  // 0: GetProcessTimes
};

}  // namespace tacemo::tools
