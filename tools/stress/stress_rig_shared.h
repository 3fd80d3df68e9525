#pragma once

// What the parts of StressRig share (stress_rig.cpp and the files of its
// threads): the run's constants and the answers the renderer may give. For the
// rig's own files only.

#include <windows.h>

#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

namespace tacemo::stress {

inline constexpr REFERENCE_TIME kMs = 10000;
// Operations per round over the three threads; each round ends at rest.
inline constexpr ULONG kRoundOperations = 300;
// A round's settle completes this far after its end of stream: more than the
// 50 ms under which the renderer posts at once, so a timer is armed.
inline constexpr REFERENCE_TIME kRoundSettleLead = 120 * kMs;
// The last settle of every renderer, all at once, well beyond the platform's
// 16 one-shot timers.
inline constexpr REFERENCE_TIME kFinalSettleLead = 600 * kMs;
// EC_COMPLETE may come this much before the last stop time: the renderer posts
// at once under 50 ms, and the clock and timers step by about 1 ms.
inline constexpr REFERENCE_TIME kAllowedEarly = 52 * kMs;
// What one failing renderer prints at most, so the figures stay readable.
inline constexpr long kReportsPerRig = 12;
inline constexpr SIZE_T kThreadStackBytes = 256 * 1024;
// How long each EC_COMPLETE stays in the sink's Notify while operations run,
// as a graph busy with its own lock keeps it: a renderer that lets a state
// change or JoinFilterGraph overtake a Notify under way is caught. Longer for
// the timer's thread, whose EC_COMPLETE races with everything the driving
// threads do.
inline constexpr DWORD kRandomLingerMs = 3;
inline constexpr DWORD kTimerLingerMs = 20;
// How long after end of stream a calm round starts its stream again: past the
// longest last sample, so the timer's EC_COMPLETE has come.
inline constexpr DWORD kCalmLoopMs = 300;
// The longest a graph or flushing operation waits for the upstream thread to
// catch up (KeepPace).
inline constexpr int kPaceWaitMs = 40;
// The clock and statistics threads' operations per round, as a share of the
// round's; they come on top and are not counted as operations.
inline constexpr ULONG kClockSwapsPercent = 30;
inline constexpr ULONG kStatsReadsPercent = 30;

// How the upstream thread stamps a sample.
enum TimesKind {
  kTimesNormal,
  kTimesOverlapping,
  kTimesInverted,
  kTimesNone,
  kTimesStartOnly,
  kTimesEqual,
  kTimesFarPast,
  kTimesFarFuture,
  kTimesExtreme,
  kTimesKinds
};
inline constexpr ULONG kTimesWeights[kTimesKinds] = {70, 7, 5, 5, 3, 3, 3, 2, 2};
inline constexpr const char* kTimesNames[kTimesKinds] = {"normal",   "overlapping", "inverted",
                                                         "none",     "start-only",  "equal",
                                                         "far-past", "far-future",  "extreme"};

enum TypeKind { kTypeSame, kTypeAccepted, kTypeRefused, kTypeKinds };
inline constexpr ULONG kTypeWeights[kTypeKinds] = {970, 20, 10};

// What a sample's Receive may answer: rendered or dropped quietly (S_OK),
// refused by the pin's checks (E_FAIL: stopped, flushing, run-time error, a
// refused type), or one sample too many (E_UNEXPECTED: after end of stream).
inline bool IsReceiveResult(HRESULT result) {
  return result == S_OK || result == E_FAIL || result == E_UNEXPECTED;
}

// How the platform's allocator refuses a buffer once the renderer has
// decommitted it: at once, or, for a GetBuffer already waiting, with a time-out.
inline bool IsBufferRefusal(HRESULT result) {
  return result == VFW_E_NOT_COMMITTED || result == VFW_E_TIMEOUT;
}

inline bool IsEndOfStreamResult(HRESULT result) {
  return result == S_OK || result == S_FALSE || result == VFW_E_WRONG_STATE ||
         result == VFW_E_RUNTIME_ERROR;
}

inline const char* StateName(FILTER_STATE state) {
  switch (state) {
    case State_Stopped:
      return "stopped";
    case State_Paused:
      return "paused";
    case State_Running:
      return "running";
  }
  return "?";
}

inline REFERENCE_TIME ClockNow(IReferenceClock* clock) {
  REFERENCE_TIME now = 0;
  if (clock) clock->GetTime(&now);
  return now;
}

// A type no audio renderer takes.
inline AM_MEDIA_TYPE RefusedType() {
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.formattype = GUID_NULL;
  return type;
}

}  // namespace tacemo::stress
