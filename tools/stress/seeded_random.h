#pragma once

#include <windows.h>

namespace tacemo::stress {

// A small generator whose sequence depends only on its seed (xoshiro256**
// seeded through SplitMix64), the same on both architectures, so that a seed
// printed by one run replays each thread's operations in another.
class SeededRandom {
 public:
  // `stream` separates the sequences of the threads and renderers of one run.
  SeededRandom(ULONGLONG seed, ULONGLONG stream);

  ULONGLONG Next();
  // Uniform in [0, bound); 0 for a bound of 0.
  ULONG Below(ULONG bound);
  // Uniform in [low, high].
  LONGLONG Between(LONGLONG low, LONGLONG high);
  // True with the given chance in percent.
  bool Percent(ULONG chance) { return Below(100) < chance; }
  // An index into weights[0..count) drawn in proportion to them.
  ULONG Pick(const ULONG* weights, ULONG count);

 private:
  ULONGLONG state[4];
};

}  // namespace tacemo::stress
