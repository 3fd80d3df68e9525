#pragma once

#include <windows.h>

#include <strmif.h>

#include <optional>

#include "tacemo/tacemo.h"

namespace tacemo::play {

// One rendered sample as a sink sees it: the renderer's own description, and
// what the stream's observer derives from it.
struct SampleView {
  const TACEMO_SAMPLE_INFO* info;  // valid during the call only, its bytes too
  ULONGLONG index;                 // 0-based among the stream's rendered samples
  // How late the sample reached the renderer: its arrival's stream time minus
  // its start, negative when it came ahead of its time (as a paced stream's
  // do). Unset without a clock or a start time, and for a sample that arrived
  // while paused, before the stream time began.
  std::optional<REFERENCE_TIME> arrivalLate;
};

// What a stream's observer hands on; each sink keeps what it needs. Called
// on the thread the renderer calls its observer on (the stream's streaming
// thread for samples, the flushing thread for OnFlush), one call at a time
// per stream: whatever a sink does there delays the upstream filter, so a
// sink does its one job and returns.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // The connection's type (before the first sample), then each new type a
  // sample carried, before that sample.
  virtual void OnType(const AM_MEDIA_TYPE& type) = 0;
  virtual void OnSample(const SampleView& sample) = 0;
  virtual void OnFlush() {}
  virtual void OnEndOfStream() {}
  // Released unrendered: its bytes were not consumed.
  virtual void OnUnscheduled(const TACEMO_SAMPLE_INFO& /*sample*/) {}
};

}  // namespace tacemo::play
