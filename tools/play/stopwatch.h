#pragma once

#include <windows.h>

namespace tacemo::play {

// Clock time since construction, from the performance counter: the player's one
// measure of elapsed time, independent of the graph's reference clock.
class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&origin);
  }

  double Seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - origin.QuadPart) /
           static_cast<double>(frequency.QuadPart);
  }

 private:
  LARGE_INTEGER frequency;
  LARGE_INTEGER origin;
};

}  // namespace tacemo::play
