/*
 * Builds one renderer with a recording graph and a fake upstream pin around it, runs it on a
 * chosen clock and takes it all apart again. Create has to succeed before the run and state calls,
 * which use the filter without a null check. Teardown copes with a Create that stopped midway,
 * since it tests the filter and the upstream pin before using them.
 */
#include "renderer_rig.h"

#include <objbase.h>
#include <uuids.h>

#include "object/result.h"

namespace tacemo::tools {

HRESULT RendererRig::Create(const RendererModule& module, const RigOptions& options) {
  // A Create that failed partway can leave the filter set, so the rig then needs a Teardown before
  // another try.
  if (filter) return E_UNEXPECTED;
  RETURN_IF_FAILED(module.CreateRenderer(&filter));
  events = testing::MakeDouble<testing::RecordingGraph>();
  if (!events) return E_OUTOFMEMORY;
  RETURN_IF_FAILED(filter->JoinFilterGraph(events.Get(), L"Tacemo"));
  RETURN_IF_FAILED(filter->FindPin(L"In", &inputPin));
  upstream = testing::MakeDouble<testing::FakeOutputPin>();
  if (!upstream) return E_OUTOFMEMORY;
  // No call log, which a long measurement would grow; no IMediaPosition, as
  // the tools' source always had.
  upstream->KeepCallLog(false);
  upstream->OfferPosition(false);
  upstream->StorePositions(true);
  const testing::PcmType pcm(options.format);
  RETURN_IF_FAILED(upstream->ConnectWithAllocator(inputPin.Get(), *pcm.Get(), options.allocator));
  switch (options.clock) {
    case RigClock::kOwnSystemClock:
      RETURN_IF_FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IReferenceClock,
                                        reinterpret_cast<void**>(clock.GetAddressOf())));
      break;
    case RigClock::kShared:
      if (!options.sharedClock) return E_POINTER;
      clock = options.sharedClock;
      break;
    case RigClock::kNone:
      break;
  }
  return filter->SetSyncSource(clock.Get());
}

HRESULT RendererRig::RunSoon(REFERENCE_TIME leadTime, REFERENCE_TIME* streamStart) {
  REFERENCE_TIME start = 0;
  if (clock) {
    RETURN_IF_FAILED(clock->GetTime(&start));
    // With the clock at 20000000 and a lead of 500000 (50 ms), the stream starts at 20500000.
    start += leadTime;
  }
  if (streamStart) *streamStart = start;
  return filter->Run(start);
}

HRESULT RendererRig::WaitForState(DWORD timeoutMs, FILTER_STATE* state) {
  FILTER_STATE current = State_Stopped;
  const HRESULT result = filter->GetState(timeoutMs, &current);
  if (state) *state = current;
  return result;
}

void RendererRig::Teardown() {
  if (filter) {
    filter->Stop();
    if (upstream) upstream->DisconnectBoth();
    filter->SetSyncSource(nullptr);
    // A filter keeps no counted reference to its graph, so it has to leave before `events` is
    // released below.
    filter->JoinFilterGraph(nullptr, nullptr);
  }
  inputPin.Reset();
  upstream.Reset();
  filter.Reset();
  clock.Reset();
  events.Reset();
}

}  // namespace tacemo::tools
