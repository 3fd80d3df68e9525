/*
 * Turns the observer's calls into one point per rendered sample, plus counts of type changes and
 * flushes. Earlier calls shape later points: OnType leaves the rate for the samples that follow,
 * and OnFlush leaves a mark that the next OnSample takes and clears.
 */
#include "report_sink.h"

#include "media/stamp_continuity.h"

namespace tacemo::play {

void ReportSink::OnType(const AM_MEDIA_TYPE& type) {
  // The first type is the connection's own, so three calls count as two changes.
  if (typed) ++stream.typeChanges;
  typed = true;
  rate = StampRate(&type);
}

void ReportSink::OnSample(const SampleView& sample) {
  const TACEMO_SAMPLE_INFO& info = *sample.info;
  ReportPoint point;
  point.timed = (info.flags & TACEMO_SAMPLE_TIME_VALID) != 0;
  if (point.timed) {
    point.start = info.start;
    point.hasStop = (info.flags & TACEMO_SAMPLE_STOP_VALID) != 0;
    // Without a stop time the point has no length.
    point.stop = point.hasStop ? info.stop : info.start;
  }
  point.discontinuity = (info.flags & TACEMO_SAMPLE_DISCONTINUITY) != 0;
  point.typeChanged = (info.flags & TACEMO_SAMPLE_TYPE_CHANGED) != 0;
  point.rate = rate;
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
