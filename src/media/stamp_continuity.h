#pragma once

#include <windows.h>

#include <strmif.h>

#include "tacemo/tacemo.h"

namespace tacemo {

// TACEMO_STAMP_TOLERANCE, which says why it is 2.5 ms.
constexpr REFERENCE_TIME kStampTolerance = TACEMO_STAMP_TOLERANCE;

// The audio rate of a type, in bytes per second: whole frames of its
// WAVEFORMATEX (nBlockAlign times nSamplesPerSec), else its nAvgBytesPerSec;
// 0 without a WAVEFORMATEX or a rate, which judges stamps by themselves.
ULONG StampRate(const AM_MEDIA_TYPE* type);

// What the rule needs of one sample.
struct StampedSample {
  bool hasStart;
  bool hasStop;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  ULONGLONG bytes;  // the data delivered
  bool discontinuity;
  bool typeChanged;
};

// Whether a stream's time stamps depart from the time its delivered audio
// accounts for. From the sample that starts a run (the first, or the first
// after Restart or a sample without a start) it expects each start at the
// run's first start plus the duration of the bytes delivered since, and
// judges the start against that. A departure beyond kStampTolerance is a gap
// (later) or an overlap (earlier) of its true size, and the run starts again
// at that sample, so one hole counts once; rounding within the tolerance
// that averages out never counts. A sample flagged discontinuous or carrying
// a new type is judged, then starts a run, as does a change of rate. Without
// a rate, each start is held against the previous sample's stop, with the
// same tolerance.
//
// Pure and with no lock: its owner calls it one sample at a time. All zero
// (memset) is a fresh state, so that it can sit in a structure copied and
// cleared as a block.
class StampContinuity {
 public:
  // The next sample starts a run: after a flush, a new segment, a restart.
  void Restart() { anchored = false; }
  // The departure of the sample's start: > 0 a gap, < 0 an overlap, 0 within
  // the tolerance or with nothing to hold it against. rate is StampRate of
  // the type the sample comes in. Saturates, never below -LLONG_MAX, so its
  // negation is its size.
  REFERENCE_TIME Judge(const StampedSample& sample, ULONG rate);

 private:
  void Anchor(const StampedSample& sample, ULONG rate);

  bool anchored;
  ULONG anchorRate;             // the rate the bytes are counted in
  REFERENCE_TIME anchorStart;   // with a rate: the run's first start
  ULONGLONG anchorBytes;        // delivered since, that sample's included
  REFERENCE_TIME previousStop;  // without a rate: the previous sample's stop
};

}  // namespace tacemo
