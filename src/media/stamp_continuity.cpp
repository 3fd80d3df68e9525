#include "media/stamp_continuity.h"

#include <mmreg.h>
#include <uuids.h>

#include <climits>

#include "object/saturating.h"

namespace tacemo {
namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

// The time bytes of audio at rate bytes per second last, to the nearest unit,
// in whole seconds first so that no product overflows.
REFERENCE_TIME Duration(ULONGLONG bytes, ULONG rate) {
  const ULONGLONG seconds = bytes / rate;
  if (seconds > static_cast<ULONGLONG>(LLONG_MAX / kUnitsPerSecond) - 1) return LLONG_MAX;
  const ULONGLONG rest = bytes % rate;
  return static_cast<REFERENCE_TIME>(seconds) * kUnitsPerSecond +
         static_cast<REFERENCE_TIME>((rest * kUnitsPerSecond + rate / 2) / rate);
}

}  // namespace

ULONG StampRate(const AM_MEDIA_TYPE* type) {
  if (!type || !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
      type->cbFormat < sizeof(WAVEFORMAT)) {
    return 0;
  }
  const WAVEFORMAT& format = *reinterpret_cast<const WAVEFORMAT*>(type->pbFormat);
  const ULONGLONG frames = static_cast<ULONGLONG>(format.nBlockAlign) * format.nSamplesPerSec;
  if (frames > 0 && frames <= ULONG_MAX) return static_cast<ULONG>(frames);
  return format.nAvgBytesPerSec;
}

REFERENCE_TIME StampContinuity::Judge(const StampedSample& sample, ULONG rate) {
  // Without a rate the start is held against the previous stop, which it needs.
  if (!sample.hasStart || (rate == 0 && !sample.hasStop)) {
    anchored = false;  // nothing to hold the next start against
    return 0;
  }
  REFERENCE_TIME departure = 0;
  if (anchored) {
    // The bytes so far are of the run's rate, even when this sample brings another.
    const REFERENCE_TIME expected =
        anchorRate ? SaturatingAdd(anchorStart, Duration(anchorBytes, anchorRate)) : previousStop;
    departure = SaturatingSub(sample.start, expected);
    if (departure == LLONG_MIN) departure = -LLONG_MAX;
    if (departure >= -kStampTolerance && departure <= kStampTolerance) departure = 0;
  }
  if (!anchored || departure != 0 || sample.discontinuity || sample.typeChanged ||
      rate != anchorRate) {
    Anchor(sample, rate);
    return departure;
  }
  anchorBytes = SaturatingAdd(anchorBytes, sample.bytes);
  previousStop = sample.hasStop ? sample.stop : sample.start;
  return 0;
}

void StampContinuity::Anchor(const StampedSample& sample, ULONG rate) {
  anchored = true;
  anchorRate = rate;
  anchorStart = sample.start;
  anchorBytes = sample.bytes;
  previousStop = sample.hasStop ? sample.stop : sample.start;
}

}  // namespace tacemo
