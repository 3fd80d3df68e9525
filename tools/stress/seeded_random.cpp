/*
 * Turns a seed and a stream number into a repeatable sequence of 64-bit values, from which bounded
 * numbers and weighted choices are drawn. All draws advance the same four state words through
 * Next, so adding, dropping or reordering one changes what a given seed replays.
 */
#include "seeded_random.h"

namespace tacemo::stress {
namespace {

ULONGLONG SplitMix(ULONGLONG* x) {
  ULONGLONG z = (*x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

ULONGLONG RotateLeft(ULONGLONG x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SeededRandom::SeededRandom(ULONGLONG seed, ULONGLONG stream) {
  ULONGLONG mix = seed ^ (stream * 0xD1B54A32D192ED03ULL);
  for (ULONGLONG& word : state) word = SplitMix(&mix);
}

ULONGLONG SeededRandom::Next() {
  const ULONGLONG result = RotateLeft(state[1] * 5, 7) * 9;
  const ULONGLONG t = state[1] << 17;
  state[2] ^= state[0];
  state[3] ^= state[1];
  state[1] ^= state[2];
  state[0] ^= state[3];
  state[2] ^= t;
  state[3] = RotateLeft(state[3], 45);
  return result;
}

ULONG SeededRandom::Below(ULONG bound) {
  if (bound == 0) return 0;
  return static_cast<ULONG>(Next() % bound);
}

LONGLONG SeededRandom::Between(LONGLONG low, LONGLONG high) {
  if (high <= low) return low;
  const ULONGLONG span = static_cast<ULONGLONG>(high - low) + 1;
  // The full 64-bit range wraps span to 0, where a remainder would divide by zero.
  return low + static_cast<LONGLONG>(span == 0 ? Next() : Next() % span);
}

ULONG SeededRandom::Pick(const ULONG* weights, ULONG count) {
  ULONG total = 0;
  for (ULONG i = 0; i < count; ++i) total += weights[i];
  // Weights {3, 1, 2} total 6; a draw of 3 passes the first, becomes 0 and picks index 1.
  ULONG draw = Below(total);
  for (ULONG i = 0; i < count; ++i) {
    if (draw < weights[i]) return i;
    draw -= weights[i];
  }
  return count - 1;
}

}  // namespace tacemo::stress
