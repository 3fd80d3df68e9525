#pragma once

#include <windows.h>

#include <strmif.h>

#include <wrl/client.h>

#include "doubles/fake_output_pin.h"
#include "doubles/pcm_type.h"
#include "doubles/recording_graph.h"
#include "renderer_module.h"
#include "sample_feeder.h"

namespace tacemo::tools {

// Which reference clock a rig's renderer runs on.
enum class RigClock {
  kOwnSystemClock,  // a new CLSID_SystemClock of its own, as a graph of its own has
  kShared,          // the clock given in RigOptions::sharedClock
  kNone,            // IMediaFilter::SetSyncSource(NULL): no pacing
};

struct RigOptions {
  WAVEFORMATEX format = testing::PcmFormat(44100, 2, 16);
  testing::AllocatorRequest allocator;
  RigClock clock = RigClock::kOwnSystemClock;
  IReferenceClock* sharedClock = nullptr;  // for kShared; the rig takes its own reference
};

// One renderer driven without a graph manager: created through the module's
// class factory, joined to a RecordingGraph as its graph, its pin "In"
// connected to a FakeOutputPin with the platform's allocator, on a reference
// clock or none. The rig owns all of them and tears them down in order (stop,
// disconnect, leave the graph).
//
// The graph-side calls (Pause, Run, Stop, WaitForState, Teardown) come from one
// controlling thread; the streaming thread uses Upstream() as a SampleSink.
class RendererRig {
  // The upstream pin's deliveries, as a feeder hands them.
  class PinSink final : public SampleSink {
   public:
    explicit PinSink(const RendererRig* rig) : owner(rig) {}
    HRESULT Deliver(IMediaSample* sample, REFERENCE_TIME, REFERENCE_TIME) override {
      return owner->upstream->Deliver(sample);
    }
    HRESULT DeliverEndOfStream() override { return owner->upstream->DeliverEndOfStream(); }

   private:
    const RendererRig* const owner;
  };

 public:
  RendererRig() = default;
  ~RendererRig() { Teardown(); }
  RendererRig(const RendererRig&) = delete;
  RendererRig& operator=(const RendererRig&) = delete;

  HRESULT Create(const RendererModule& module, const RigOptions& options = RigOptions());

  IBaseFilter* Filter() const { return filter.Get(); }
  IPin* InputPin() const { return inputPin.Get(); }
  // The upstream pin as a SampleSink, while the rig stands.
  SampleSink* Upstream() { return upstream ? &sink : nullptr; }
  IMemAllocator* Allocator() const { return upstream ? upstream->Allocator() : nullptr; }
  IReferenceClock* Clock() const { return clock.Get(); }  // null for RigClock::kNone
  testing::RecordingGraph* Events() const { return events.Get(); }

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
  Microsoft::WRL::ComPtr<testing::FakeOutputPin> upstream;
  Microsoft::WRL::ComPtr<IReferenceClock> clock;
  Microsoft::WRL::ComPtr<testing::RecordingGraph> events;
  PinSink sink{this};
};

}  // namespace tacemo::tools
