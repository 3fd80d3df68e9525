#pragma once

#include <windows.h>

#include <strmif.h>

#include <wrl/client.h>

#include "event_recorder.h"
#include "renderer_module.h"
#include "upstream_pin.h"

namespace tacemo::tools {

// Which reference clock a rig's renderer runs on.
enum class RigClock {
  kOwnSystemClock,  // a new CLSID_SystemClock of its own, as a graph of its own has
  kShared,          // the clock given in RigOptions::sharedClock
  kNone,            // IMediaFilter::SetSyncSource(NULL): no pacing
};

struct RigOptions {
  WAVEFORMATEX format = PcmFormat();
  AllocatorRequest allocator;
  RigClock clock = RigClock::kOwnSystemClock;
  IReferenceClock* sharedClock = nullptr;  // for kShared; the rig takes its own reference
};

// One renderer driven without a graph manager: created through the module's
// class factory, joined to an EventRecorder as its graph, its pin "In"
// connected to an UpstreamPin, on a reference clock or none. The rig owns all
// of them and tears them down in order (stop, disconnect, leave the graph).
//
// The graph-side calls (Pause, Run, Stop, WaitForState, Teardown) come from one
// controlling thread; the streaming thread uses Upstream() as a SampleSink.
class RendererRig {
 public:
  RendererRig() = default;
  ~RendererRig() { Teardown(); }
  RendererRig(const RendererRig&) = delete;
  RendererRig& operator=(const RendererRig&) = delete;

  HRESULT Create(const RendererModule& module, const RigOptions& options = RigOptions());

  IBaseFilter* Filter() const { return filter.Get(); }
  IPin* InputPin() const { return inputPin.Get(); }
  UpstreamPin* Upstream() const { return upstream.Get(); }
  IMemAllocator* Allocator() const { return upstream ? upstream->Allocator() : nullptr; }
  IReferenceClock* Clock() const { return clock.Get(); }  // null for RigClock::kNone
  EventRecorder* Events() const { return events.Get(); }

  HRESULT Pause() { return filter->Pause(); }
  HRESULT Run(REFERENCE_TIME streamStart) { return filter->Run(streamStart); }
  HRESULT Stop() { return filter->Stop(); }

  // Runs with the stream starting `leadTime` after the clock's present time
  // (or at 0 without a clock); the start chosen goes to `streamStart`.
  HRESULT RunSoon(REFERENCE_TIME leadTime, REFERENCE_TIME* streamStart);

  // IBaseFilter::GetState with a time-out: S_OK once the transition has
  // completed, VFW_S_STATE_INTERMEDIATE while it has not.
  HRESULT WaitForState(DWORD timeoutMs, FILTER_STATE* state = nullptr);

  // Stops, disconnects, leaves the graph and lets everything go; safe to call
  // twice. Join any feeder of this rig first.
  void Teardown();

 private:
  Microsoft::WRL::ComPtr<IBaseFilter> filter;
  Microsoft::WRL::ComPtr<IPin> inputPin;
  Microsoft::WRL::ComPtr<UpstreamPin> upstream;
  Microsoft::WRL::ComPtr<IReferenceClock> clock;
  Microsoft::WRL::ComPtr<EventRecorder> events;
};

}  // namespace tacemo::tools
