#include "report_sink.h"

#include <mmreg.h>
#include <uuids.h>

namespace tacemo::play {

void ReportSink::OnType(const AM_MEDIA_TYPE& type) {
  if (typed) ++stream.typeChanges;
  typed = true;
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(WAVEFORMAT)) {
    return;
  }
  const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nSamplesPerSec;
  // As the renderer's statistics count gaps: one sample period, rounded up.
  if (rate > 0) stream.frameLength = (10000000 + rate - 1) / rate;
}

void ReportSink::OnSample(const SampleView& sample) {
  const TACEMO_SAMPLE_INFO& info = *sample.info;
  ReportPoint point;
  point.timed = (info.flags & TACEMO_SAMPLE_TIME_VALID) != 0;
  if (point.timed) {
    point.start = info.start;
    point.stop = info.flags & TACEMO_SAMPLE_STOP_VALID ? info.stop : info.start;
  }
  point.bytes = info.length;
  point.clocked = !(info.flags & TACEMO_SAMPLE_NO_CLOCK);
  if (point.clocked && point.timed) point.releaseLate = info.releaseTime - info.start;
  if (sample.arrivalLate && *sample.arrivalLate > TACEMO_LATE_ARRIVAL_TOLERANCE) {
    point.lateArrival = true;
    point.arrivalLate = *sample.arrivalLate;
  }
  point.afterFlush = flushed;
  flushed = false;
  stream.points.push_back(point);
}

void ReportSink::OnFlush() {
  ++stream.flushes;
  flushed = true;
}

}  // namespace tacemo::play
