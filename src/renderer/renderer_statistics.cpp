/*
 * Keeps a renderer's playback figures and answers queries about them without blocking the
 * streaming thread. Each sample passes through NoteArrival, which leaves it pending, then either
 * NoteUnscheduled or NoteRendered and NoteReleased, which settle what it counts as. Those writes
 * sit between BeginWrite and EndWrite, whose sequence count lets ReadSnapshot detect an
 * overlapping write and copy again. Completion figures follow the same scheme with their own
 * sequence and a lock among their writers. Restart bumps a number and leaves the sample figures
 * for the next BeginWrite to clear. Read, GetStats and GetStatParam format such copies for
 * callers.
 */
#include "renderer/renderer_statistics.h"

#include <climits>
#include <cstring>

#include "object/saturating.h"

namespace tacemo {
namespace {

// REFERENCE_TIME counts 100 ns units, so 10000 of them make a millisecond.
constexpr REFERENCE_TIME kUnitsPerMs = 10000;

// The histogram's tiers: each covers `count` buckets of `step` from `from`.
struct Tier {
  REFERENCE_TIME from;
  REFERENCE_TIME step;
  int count;
};
// Tiers must ascend without holes, each starting where the previous one ends (100 ms + 1000 steps
// of 1 ms = 1100 ms), because both lookups below walk them in order.
constexpr Tier kTiers[] = {
    {0, kUnitsPerMs / 10, 1000},                   // 0.1 ms steps to 100 ms
    {100 * kUnitsPerMs, kUnitsPerMs, 1000},        // 1 ms steps to 1.1 s
    {1100 * kUnitsPerMs, 10 * kUnitsPerMs, 1000},  // 10 ms steps to 11.1 s
};
// The end of the last tier, 1.1 s + 1000 steps of 10 ms. Any lateness from here on is reported as
// this value.
constexpr REFERENCE_TIME kBeyond = 11100 * kUnitsPerMs;

// Adds the sizes of the tiers passed to the step within the matching one. A lateness of 1234567
// units (123.4567 ms) lies in the second tier: 1000 + (1234567 - 1000000) / 10000 = bucket 1023.
int BucketOf(REFERENCE_TIME lateness) {
  if (lateness <= 0) return 0;
  int first = 0;
  for (const Tier& tier : kTiers) {
    const REFERENCE_TIME reach = tier.from + tier.step * tier.count;
    if (lateness < reach) return first + static_cast<int>((lateness - tier.from) / tier.step);
    first += tier.count;
  }
  return first;  // beyond the last tier
}

// The inverse of BucketOf, down to the bucket's lower edge: bucket 1023 leaves 23 in the second
// tier, so 1000000 + 23 * 10000 = 1230000 units, or 123 ms.
REFERENCE_TIME BucketFloor(int bucket) {
  for (const Tier& tier : kTiers) {
    if (bucket < tier.count) return tier.from + tier.step * bucket;
    bucket -= tier.count;
  }
  return kBeyond;
}

// A figure in milliseconds as the platform's DWORD parameters carry it.
DWORD MsParam(REFERENCE_TIME units) {
  // Negative figures become 0 rather than wrapping to a huge DWORD; fractions are cut off, so
  // 15999 units give 1 ms.
  if (units <= 0) return 0;
  const REFERENCE_TIME ms = units / kUnitsPerMs;
  return ms > static_cast<REFERENCE_TIME>(ULONG_MAX) ? ULONG_MAX : static_cast<DWORD>(ms);
}

DWORD CountParam(ULONGLONG count) {
  return count > ULONG_MAX ? ULONG_MAX : static_cast<DWORD>(count);
}

}  // namespace

// Three tiers of 1000 take indexes 0 to 2999, and BucketOf's fall-through returns 3000, the last
// valid index of histogram.
static_assert(RendererStatistics::kBuckets == 3001, "one bucket per tier step and one beyond");

RendererStatistics::RendererStatistics()
    : renderedUnreleased(false),
      renderedBytes(0),
      sequence(0),
      restarts(0),
      runBreaks(0),
      rate(0),
      completionSequence(0) {
  std::memset(&counts, 0, sizeof(counts));
  std::memset(histogram, 0, sizeof(histogram));
  std::memset(&completion, 0, sizeof(completion));
}

// Makes sequence odd before touching anything, on the early return too, so every call needs its
// EndWrite. If Restart comes after restarts is read here, this write still lands under the old
// number; readers discard it and the next BeginWrite clears it.
void RendererStatistics::BeginWrite() {
  InterlockedIncrement(&sequence);
  const LONG restart = restarts;
  if (counts.restart == restart) return;
  std::memset(&counts, 0, sizeof(counts));
  std::memset(histogram, 0, sizeof(histogram));
  counts.restart = restart;
}

void RendererStatistics::EndWrite() { InterlockedIncrement(&sequence); }

void RendererStatistics::NoteArrival(const SampleArrival& arrival) {
  BeginWrite();
  ++counts.received;
  if (arrival.discontinuity) ++counts.discontinuities;
  if (arrival.typeChanged) ++counts.typeChanges;
  // A flush or segment may be noted from another thread, so it just moves a counter; the
  // continuity state is reset here by its own writer, before Judge compares this sample with the
  // earlier run.
  const LONG runBreakCount = runBreaks;
  if (counts.runBreaks != runBreakCount) {
    counts.runBreaks = runBreakCount;
    counts.continuity.Restart();
  }
  if (arrival.hasStart && arrival.onClock) {
    const REFERENCE_TIME pastDue = SaturatingSub(arrival.streamTime, arrival.start);
    // Past the tolerance the whole delay is added, not just the excess: start 5000000 and arrival
    // at 5300000 would add 300000 units.
    if (pastDue > TACEMO_LATE_ARRIVAL_TOLERANCE) {
      ++counts.lateArrivals;
      counts.lateArrivalTotal = SaturatingAdd(counts.lateArrivalTotal, pastDue);
    }
  }
  StampedSample stamped = {};
  stamped.hasStart = arrival.hasStart;
  stamped.hasStop = arrival.hasStop;
  stamped.start = arrival.start;
  stamped.stop = arrival.stop;
  stamped.bytes = arrival.bytes > 0 ? static_cast<ULONGLONG>(arrival.bytes) : 0;
  stamped.discontinuity = arrival.discontinuity;
  stamped.typeChanged = arrival.typeChanged;
  // The sign tells the kind of break: positive is a gap, negative an overlap, zero neither.
  const REFERENCE_TIME departure = counts.continuity.Judge(stamped, static_cast<ULONG>(rate));
  if (departure > 0) {
    ++counts.gaps;
    counts.gapTotal = SaturatingAdd(counts.gapTotal, departure);
  } else if (departure < 0) {
    ++counts.overlaps;
    counts.overlapTotal = SaturatingAdd(counts.overlapTotal, -departure);
  }
  // NoteReleased gets no stamps, so they are kept here until the sample's fate is known.
  counts.pending = true;
  counts.pendingHasStart = arrival.hasStart;
  counts.pendingHasStop = arrival.hasStop;
  counts.pendingStart = arrival.start;
  counts.pendingStop = arrival.stop;
  EndWrite();
}

void RendererStatistics::NoteUnscheduled() {
  BeginWrite();
  if (counts.pending) ++counts.unscheduled;
  // With pending cleared, the NoteReleased that follows counts this sample neither as rendered nor
  // as dropped.
  counts.pending = false;
  EndWrite();
}

void RendererStatistics::SetRate(ULONG bytesPerSecond) {
  // The cast to LONG and back to ULONG in NoteArrival keeps the bits, so rates above LONG_MAX
  // survive.
  InterlockedExchange(&rate, static_cast<LONG>(bytesPerSecond));
}

void RendererStatistics::NoteRendered(LONG bytes) {
  renderedUnreleased = true;
  renderedBytes = bytes;
}

bool RendererStatistics::WantsReleaseTime() const {
  // Mirrors the conditions under which NoteReleased uses the time, so a caller can skip reading
  // the clock. Reading counts without the sequence check is fine on the thread that writes them.
  return renderedUnreleased && counts.pending && counts.pendingHasStart;
}

void RendererStatistics::NoteReleased(bool onClock, REFERENCE_TIME releaseTime) {
  // Taken and cleared whether or not anything is pending, so a rendering cannot be credited to a
  // later sample.
  const bool rendered = renderedUnreleased;
  renderedUnreleased = false;
  BeginWrite();
  // A restart since the arrival has cleared pending: nothing of it is counted.
  if (counts.pending && !rendered) ++counts.dropped;
  if (counts.pending && rendered) {
    ++counts.rendered;
    if (renderedBytes > 0) {
      counts.bytes = SaturatingAdd(counts.bytes, static_cast<ULONGLONG>(renderedBytes));
    }
    if (counts.pendingHasStart) {
      if (!counts.anyStart) counts.firstStart = counts.pendingStart;
      counts.anyStart = true;
      if (counts.pendingHasStop) {
        const REFERENCE_TIME duration = SaturatingSub(counts.pendingStop, counts.pendingStart);
        counts.covered = SaturatingAdd(counts.covered, duration);
        counts.lastDuration = duration;
        counts.lastStop = counts.pendingStop;
      }
      if (onClock) {
        // The carried-forward reading may trail the clock by its tolerance:
        // a release is never before its due time, which the clock reached.
        REFERENCE_TIME lateness = SaturatingSub(releaseTime, counts.pendingStart);
        if (lateness < 0) lateness = 0;
        if (counts.clocked == 0 || lateness > counts.latenessMax) counts.latenessMax = lateness;
        // clocked and the histogram grow together within one write; Percentiles relies on the
        // buckets adding up to clocked.
        ++counts.clocked;
        ++histogram[BucketOf(lateness)];
        if (lateness > TACEMO_LATE_TOLERANCE) ++counts.late;
      }
    }
  }
  counts.pending = false;
  EndWrite();
}

void RendererStatistics::BeginCompletionWrite() { InterlockedIncrement(&completionSequence); }

void RendererStatistics::EndCompletionWrite() { InterlockedIncrement(&completionSequence); }

void RendererStatistics::NoteComplete(bool onClock, REFERENCE_TIME streamTime) {
  REFERENCE_TIME delay = 0;
  if (onClock) {
    // Copied before completionLock is taken, so any retrying happens outside the lock. After a
    // restart with no write since, lastStop reads 0 and the delay is the stream time itself.
    Snapshot snapshot;
    ReadSnapshot(&snapshot);
    delay = SaturatingSub(streamTime, snapshot.counts.lastStop);
  }
  LockHolder holder(&completionLock);
  BeginCompletionWrite();
  ++completion.count;
  completion.delay = delay;
  EndCompletionWrite();
}

void RendererStatistics::NoteFlush() { InterlockedIncrement(&runBreaks); }

void RendererStatistics::NoteNewSegment() { InterlockedIncrement(&runBreaks); }

void RendererStatistics::Restart() {
  LockHolder holder(&completionLock);
  BeginCompletionWrite();
  // Bumped inside the completion write, so a ReadAll that spans a restart sees completionSequence
  // change and starts over.
  completion.restart = InterlockedIncrement(&restarts);
  completion.count = 0;
  completion.delay = 0;
  EndCompletionWrite();
}

void RendererStatistics::Percentiles(ULONGLONG total, REFERENCE_TIME* p50,
                                     REFERENCE_TIME* p99) const {
  *p50 = 0;
  *p99 = 0;
  if (total == 0) return;
  // Nearest rank: the smallest value with at least q of the samples at or below it.
  const ULONGLONG rank50 = (total + 1) / 2;
  // The integer form of rounding total * 0.99 up: 10 samples give 1089 / 100 = rank 10, and 1
  // sample gives rank 1. It is never below rank50, so returning once it is reached leaves both
  // results set.
  const ULONGLONG rank99 = (total * 99 + 99) / 100;
  ULONGLONG seen = 0;
  bool found50 = false;
  for (int bucket = 0; bucket < kBuckets; ++bucket) {
    seen += histogram[bucket];
    if (!found50 && seen >= rank50) {
      *p50 = BucketFloor(bucket);
      found50 = true;
    }
    if (seen >= rank99) {
      *p99 = BucketFloor(bucket);
      return;
    }
  }
}

void RendererStatistics::ReadSnapshot(Snapshot* out) const {
  for (int attempt = 0;; ++attempt) {
    const LONG before = sequence;
    if (before & 1) {
      // The writer is between its two increments: it holds no lock and does
      // not wait, so it is out within a few instructions unless preempted.
      if (attempt > 64) Sleep(0);
      continue;
    }
    MemoryBarrier();
    const LONG restart = restarts;
    out->counts = counts;
    // Walks the live histogram instead of copying its 3001 buckets, so it must stay between the
    // two sequence checks; a result computed during a write is thrown away.
    Percentiles(out->counts.clocked, &out->p50, &out->p99);
    MemoryBarrier();
    if (sequence != before) continue;
    if (out->counts.restart != restart) {
      // Restarted since the last write: the writer clears these on its next one.
      std::memset(out, 0, sizeof(*out));
    }
    return;
  }
}

void RendererStatistics::ReadAll(Snapshot* out, Completion* completionOut) const {
  for (int attempt = 0;; ++attempt) {
    const LONG before = completionSequence;
    if (before & 1) {
      // A writer holds completionLock for a few instructions.
      if (attempt > 64) Sleep(0);
      continue;
    }
    MemoryBarrier();
    *completionOut = completion;
    // Within an unchanged completionSequence no restart came either, so the
    // sample path's figures are of the restart the completion's belong to.
    ReadSnapshot(out);
    MemoryBarrier();
    // ReadSnapshot's own retry covers the sample figures alone; this check ties them to the
    // completion copy.
    if (completionSequence != before) continue;
    return;
  }
}

void RendererStatistics::Read(TACEMO_RENDERER_STATS* out) const {
  Snapshot snapshot;
  Completion completed;
  ReadAll(&snapshot, &completed);
  const Counts& c = snapshot.counts;
  std::memset(out, 0, sizeof(*out));
  out->size = sizeof(*out);
  out->samplesReceived = c.received;
  out->samplesRendered = c.rendered;
  out->samplesDropped = c.dropped;
  out->bytesConsumed = c.bytes;
  out->mediaTimeCovered = c.covered;
  out->firstStartTime = c.firstStart;
  out->lastStopTime = c.lastStop;
  out->lateSamples = c.late;
  out->latenessP50 = c.clocked ? (snapshot.p50 < c.latenessMax ? snapshot.p50 : c.latenessMax) : 0;
  out->latenessP99 = c.clocked ? (snapshot.p99 < c.latenessMax ? snapshot.p99 : c.latenessMax) : 0;
  out->latenessMax = c.latenessMax;
  out->lateArrivals = c.lateArrivals;
  out->lateArrivalTotal = c.lateArrivalTotal;
  out->gaps = c.gaps;
  out->gapTotal = c.gapTotal;
  out->overlaps = c.overlaps;
  out->overlapTotal = c.overlapTotal;
  out->discontinuities = c.discontinuities;
  out->mediaTypeChanges = c.typeChanges;
  out->completeCount = completed.count;
  out->completeDelay = completed.delay;
  out->samplesUnscheduled = c.unscheduled;
}

HRESULT RendererStatistics::GetStats(TACEMO_RENDERER_STATS* stats) const {
  if (!stats) return E_POINTER;
  // Read before the copy overwrites it. The caller must set size, at least covering the two header
  // fields.
  const DWORD size = stats->size;
  constexpr DWORD kHeader = sizeof(stats->size) + sizeof(stats->reserved);
  if (size < kHeader) return E_INVALIDARG;
  TACEMO_RENDERER_STATS figures;
  Read(&figures);
  // A newer caller's larger structure keeps what follows ours as it was.
  const DWORD filled = size < sizeof(figures) ? size : static_cast<DWORD>(sizeof(figures));
  // The caller learns how many bytes are valid: a smaller structure gets a prefix and its own size
  // back, a larger one gets ours.
  figures.size = filled;
  std::memcpy(stats, &figures, filled);
  return S_OK;
}

HRESULT RendererStatistics::GetStatParam(DWORD param, DWORD* value1, DWORD* value2) const {
  if (!value1 || !value2) return E_POINTER;
  *value1 = 0;
  *value2 = 0;
  // Rejecting other parameters first saves the snapshot and leaves the switch's default to mean
  // discontinuities. Both outputs are already 0 on this failure.
  if (param != AM_AUDREND_STAT_PARAM_BREAK_COUNT && param != AM_AUDREND_STAT_PARAM_SILENCE_DUR &&
      param != AM_AUDREND_STAT_PARAM_LAST_BUFFER_DUR &&
      param != AM_AUDREND_STAT_PARAM_DISCONTINUITIES) {
    // The slave-mode figures (this renderer never matches another clock's
    // rate), buffer fullness, jitter and anything unknown.
    return E_NOTIMPL;
  }
  Snapshot snapshot;
  ReadSnapshot(&snapshot);
  const Counts& c = snapshot.counts;
  switch (param) {
    case AM_AUDREND_STAT_PARAM_BREAK_COUNT:
      // Each would have been heard as silence: a late sample, a gap, or a
      // sample the clock would not schedule.
      *value1 = CountParam(SaturatingAdd(SaturatingAdd(c.lateArrivals, c.gaps), c.unscheduled));
      break;
    case AM_AUDREND_STAT_PARAM_SILENCE_DUR:
      *value1 = MsParam(c.gapTotal);
      break;
    case AM_AUDREND_STAT_PARAM_LAST_BUFFER_DUR:
      *value1 = MsParam(c.lastDuration);
      break;
    default:
      *value1 = CountParam(c.discontinuities);
      break;
  }
  return S_OK;
}

}  // namespace tacemo
