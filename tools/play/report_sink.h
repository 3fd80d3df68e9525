#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "sample_sink.h"

namespace tacemo::play {

// One rendered sample, as the HTML report draws it.
struct ReportPoint {
  REFERENCE_TIME start = 0;  // 0 without a time stamp
  REFERENCE_TIME stop = 0;
  LONG bytes = 0;
  bool timed = false;              // start and stop are the sample's
  bool clocked = false;            // released against a clock: releaseLate means something
  REFERENCE_TIME releaseLate = 0;  // release minus due, when clocked and timed
  // A late arrival (beyond TACEMO_LATE_ARRIVAL_TOLERANCE, as the renderer
  // counts them) and by how much.
  bool lateArrival = false;
  REFERENCE_TIME arrivalLate = 0;
  bool afterFlush = false;  // the first sample after a flush: no gap before it
  // What StampContinuity judges the start by, as the renderer's statistics do.
  bool hasStop = false;
  bool discontinuity = false;
  bool typeChanged = false;
  ULONG rate = 0;  // StampRate of the type it came in
};

// What the report knows of one stream: the samples rendered and the events.
struct ReportStream {
  std::vector<ReportPoint> points;
  int flushes = 0;
  int typeChanges = 0;  // after the connection's
  int unscheduled = 0;
  bool ended = false;  // end of stream came
};

// Collects a stream's samples for the HTML report: each call appends what it
// needs and returns. Calls: see SampleSink; the main thread reads Stream()
// once the observer is cleared.
class ReportSink : public SampleSink {
 public:
  void OnType(const AM_MEDIA_TYPE& type) override;
  void OnSample(const SampleView& sample) override;
  void OnFlush() override;
  void OnEndOfStream() override { stream.ended = true; }
  void OnUnscheduled(const TACEMO_SAMPLE_INFO&) override { ++stream.unscheduled; }
  const ReportStream& Stream() const { return stream; }

 private:
  ReportStream stream;
  bool typed = false;  // the connection's type came
  bool flushed = false;
  ULONG rate = 0;  // of the latest type
};

}  // namespace tacemo::play
