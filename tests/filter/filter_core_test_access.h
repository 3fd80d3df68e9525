#pragma once

#include <windows.h>

#include <strmif.h>

#include "filter/filter_core.h"

namespace tacemo {

// What tests read of a filter's protected state, and the two things they set:
// the state, for a pin's checks without a state change, and the pins'
// version, as a filter that adds pins does.
struct FilterCoreTestAccess {
  static FILTER_STATE State(FilterCore* filter) NO_THREAD_SAFETY_ANALYSIS { return filter->state; }
  static void SetState(FilterCore* filter, FILTER_STATE state) NO_THREAD_SAFETY_ANALYSIS {
    filter->state = state;
  }
  static REFERENCE_TIME StreamStart(FilterCore* filter) NO_THREAD_SAFETY_ANALYSIS {
    return filter->streamStart;
  }
  static IFilterGraph* Graph(FilterCore* filter) NO_THREAD_SAFETY_ANALYSIS { return filter->graph; }
  static IMediaEventSink* EventSink(FilterCore* filter) NO_THREAD_SAFETY_ANALYSIS {
    return filter->eventSink;
  }
  static CriticalLock* Lock(FilterCore* filter) { return filter->lock; }
  static void ChangePins(FilterCore* filter) { InterlockedIncrement(&filter->pinsVersion); }
  static void AwaitPostsDone(FilterCore* filter) { filter->AwaitPostsDone(); }
};

}  // namespace tacemo
