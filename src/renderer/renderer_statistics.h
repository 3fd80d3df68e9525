#pragma once

#include <windows.h>

#include <strmif.h>

#include "media/stamp_continuity.h"
#include "object/critical_lock.h"
#include "object/thread_annotations.h"
#include "tacemo/tacemo.h"

namespace tacemo {

// What the admission of one sample tells the statistics.
struct SampleArrival {
  bool hasStart = false;
  bool hasStop = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  LONG bytes = 0;  // the data it carries, up to its buffer's size
  bool discontinuity = false;
  bool typeChanged = false;
  // Running on a clock: streamTime is the stream time of the arrival.
  bool onClock = false;
  REFERENCE_TIME streamTime = 0;
};

// The renderer's statistics: what it received, rendered and dropped since it
// last left Stopped, kept without a lock on the receive path and without an
// allocation per sample. Owned and embedded by the filter.
//
// The figures of the sample path have one writer, the streaming thread (one
// Receive at a time, as the pin's contract has it), and a sequence count that
// is odd while it writes: a reader copies them and tries again if the count
// moved, so it never blocks the writer and always gets one consistent set.
// The EC_COMPLETE figures come from whichever thread posts it, and Restart
// (graph thread) clears them: those two write under completionLock, with a
// sequence count of their own that a reader checks around its whole copy.
// Restart leaves the sample path's figures to their writer, which clears them
// before its next write; a reader treats figures of an earlier restart as
// cleared, so neither waits for the other.
//
// Time stamps are the upstream's: totals and differences saturate, so an
// absurd stamp cannot wrap a figure into its opposite. Gaps and overlaps are
// StampContinuity's departures: each start against the time the bytes
// delivered since the run began account for (at SetRate's rate), beyond
// kStampTolerance, so that stamps rounded to the millisecond are no break;
// an arrival is late beyond TACEMO_LATE_ARRIVAL_TOLERANCE.
//
// Lateness percentiles come from a fixed histogram: 0.1 ms steps up to
// 100 ms, 1 ms up to 1.1 s, 10 ms up to 11.1 s, and one bucket beyond. A
// percentile is its bucket's lower bound (capped at the exact maximum), so it
// reads at most one step low; a release before its due time counts as 0.
class RendererStatistics {
 public:
  RendererStatistics();
  RendererStatistics(const RendererStatistics&) = delete;
  RendererStatistics& operator=(const RendererStatistics&) = delete;

  // Streaming thread: a sample admitted and now held.
  void NoteArrival(const SampleArrival& arrival);
  // Streaming thread: the sample just admitted was not held, as the clock
  // would not schedule it; it returns upstream unrendered.
  void NoteUnscheduled();
  // Any thread: the connected format's StampRate, bytes per second; 0 for
  // none known, which holds each start against the previous stop instead.
  void SetRate(ULONG bytesPerSecond);
  // Streaming thread: the held sample rendered, bytes of its buffer filled.
  // Counted at its release, which gives its lateness.
  void NoteRendered(LONG bytes);
  // Streaming thread: whether NoteReleased will want the release time.
  bool WantsReleaseTime() const;
  // Streaming thread: the receive call is over and returns upstream, which
  // releases its sample: rendered (on a clock, releaseTime is the stream time
  // now), or dropped when a flush or a stop let it go unrendered.
  void NoteReleased(bool onClock, REFERENCE_TIME releaseTime);
  // The thread posting EC_COMPLETE; on a clock, streamTime is the stream
  // time of the post.
  void NoteComplete(bool onClock, REFERENCE_TIME streamTime) EXCLUDES(completionLock);
  // Flushing thread: the next sample starts a new run of time stamps.
  void NoteFlush();
  // Streaming thread, between samples: so does a new segment.
  void NoteNewSegment();
  // Graph thread, as the filter leaves Stopped: every figure starts again.
  void Restart() EXCLUDES(completionLock);

  // Any thread. Everything in the current version's layout.
  void Read(TACEMO_RENDERER_STATS* out) const;
  // ITacemoRendererStats::GetStats.
  HRESULT GetStats(TACEMO_RENDERER_STATS* stats) const;
  // IAMAudioRendererStats::GetStatParam.
  HRESULT GetStatParam(DWORD param, DWORD* value1, DWORD* value2) const;

  static constexpr int kBuckets = 3001;

 private:
  // The sample path's figures, written by the streaming thread only.
  struct Counts {
    LONG restart;    // the Restart count these belong to
    LONG runBreaks;  // the runBreaks count at the latest arrival
    ULONGLONG received;
    ULONGLONG rendered;
    ULONGLONG dropped;
    ULONGLONG bytes;
    REFERENCE_TIME covered;
    bool anyStart;
    REFERENCE_TIME firstStart;
    REFERENCE_TIME lastStop;
    ULONGLONG clocked;  // rendered on a clock: the histogram's total
    ULONGLONG late;
    REFERENCE_TIME latenessMax;
    ULONGLONG lateArrivals;
    REFERENCE_TIME lateArrivalTotal;
    ULONGLONG gaps;
    REFERENCE_TIME gapTotal;
    ULONGLONG overlaps;
    REFERENCE_TIME overlapTotal;
    ULONGLONG discontinuities;
    ULONGLONG typeChanges;
    ULONGLONG unscheduled;
    REFERENCE_TIME lastDuration;
    // What the next start is held against.
    StampContinuity continuity;
    // The sample admitted and not yet rendered or dropped.
    bool pending;
    bool pendingHasStart;
    bool pendingHasStop;
    REFERENCE_TIME pendingStart;
    REFERENCE_TIME pendingStop;
  };

  // The EC_COMPLETE figures, for the restart they belong to.
  struct Completion {
    LONG restart;
    ULONGLONG count;
    REFERENCE_TIME delay;
  };

  // What a reader copies.
  struct Snapshot {
    Counts counts;
    REFERENCE_TIME p50;
    REFERENCE_TIME p99;
  };

  void BeginWrite();
  void EndWrite();
  void ReadSnapshot(Snapshot* out) const;
  // The sample path's figures and the completion's, from one state.
  void ReadAll(Snapshot* out, Completion* completionOut) const;
  void BeginCompletionWrite() REQUIRES(completionLock);
  void EndCompletionWrite() REQUIRES(completionLock);
  void Percentiles(ULONGLONG total, REFERENCE_TIME* p50, REFERENCE_TIME* p99) const;

  // The streaming thread's own note of a rendering not yet released; no lock:
  // nothing else reads it.
  bool renderedUnreleased;
  LONG renderedBytes;
  // Odd while the streaming thread writes counts and histogram; written by
  // that thread alone, interlocked so that its writes cannot pass it.
  volatile LONG sequence;
  // Counts of Restart calls, and of NoteFlush and NoteNewSegment calls.
  // Interlocked only.
  volatile LONG restarts;
  volatile LONG runBreaks;
  // No lock: written by the streaming thread under sequence, read by copies
  // that sequence validates.
  Counts counts;
  ULONG histogram[kBuckets];
  // Interlocked only.
  volatile LONG rate;
  // The writers of the completion figures, posting threads and Restart; the
  // statistics' innermost lock, taken under any of the renderer's.
  CriticalLock completionLock;
  // Odd while completion is written; restarts changes only then.
  volatile LONG completionSequence;
  // Written under completionLock and completionSequence, read by copies that
  // completionSequence validates.
  Completion completion;
};

}  // namespace tacemo
