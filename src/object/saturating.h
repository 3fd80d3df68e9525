#pragma once

#include <windows.h>

#include <climits>

namespace tacemo {

// 64-bit sums and differences that stop at the type's bounds instead of
// wrapping: time stamps are the upstream's, and absurd ones must not turn a
// total or a delay into its opposite.
inline LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b) {
  LONGLONG sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LLONG_MAX : LLONG_MIN;
  return sum;
}

inline LONGLONG SaturatingSub(LONGLONG a, LONGLONG b) {
  LONGLONG difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? LLONG_MAX : LLONG_MIN;
  return difference;
}

inline ULONGLONG SaturatingAdd(ULONGLONG a, ULONGLONG b) {
  ULONGLONG sum;
  if (__builtin_add_overflow(a, b, &sum)) return ULLONG_MAX;
  return sum;
}

}  // namespace tacemo
