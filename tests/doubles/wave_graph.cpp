#include "doubles/wave_graph.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "doubles/graph_pins.h"
#include "object/com_uuids.h"
#include "object/result.h"
#include "support/precise_clock.h"

namespace tacemo::testing {

using Microsoft::WRL::ComPtr;

const CLSID kWaveParserClassId = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

HRESULT WaveGraph::Create() {
  RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder,
                                    reinterpret_cast<void**>(builder.ReleaseAndGetAddressOf())));
  RETURN_IF_FAILED(builder.As(&control));
  RETURN_IF_FAILED(
      builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf())));
  RETURN_IF_FAILED(builder.As(&seeking));
  return builder.As(&graphFilter);
}

HRESULT WaveGraph::Build(const std::wstring& path, IBaseFilter* renderer) {
  RETURN_IF_FAILED(Create());
  return Connect(path, renderer);
}

HRESULT WaveGraph::Connect(const std::wstring& path, IBaseFilter* renderer) {
  RETURN_IF_FAILED(builder->AddFilter(renderer, L"Renderer"));
  ComPtr<IBaseFilter> source, parser;
  RETURN_IF_FAILED(builder->AddSourceFilter(path.c_str(), L"Source", &source));
  RETURN_IF_FAILED(CoCreateInstance(kWaveParserClassId, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IBaseFilter,
                                    reinterpret_cast<void**>(parser.GetAddressOf())));
  RETURN_IF_FAILED(builder->AddFilter(parser.Get(), L"Parser"));
  ComPtr<IPin> sourceOut, parserIn, parserOut, rendererIn;
  RETURN_IF_FAILED(FirstPin(source.Get(), PINDIR_OUTPUT, &sourceOut));
  RETURN_IF_FAILED(FirstPin(parser.Get(), PINDIR_INPUT, &parserIn));
  RETURN_IF_FAILED(builder->ConnectDirect(sourceOut.Get(), parserIn.Get(), nullptr));
  RETURN_IF_FAILED(FirstPin(parser.Get(), PINDIR_OUTPUT, &parserOut));
  RETURN_IF_FAILED(renderer->FindPin(L"In", &rendererIn));
  return builder->ConnectDirect(parserOut.Get(), rendererIn.Get(), nullptr);
}

void WaveGraph::Reset() {
  graphFilter.Reset();
  seeking.Reset();
  events.Reset();
  control.Reset();
  builder.Reset();
}

HRESULT WaveGraph::RunToComplete(DWORD timeoutMs, double* elapsedMs) {
  *elapsedMs = 0;
  OAEVENT handleValue = 0;
  RETURN_IF_FAILED(events->GetEventHandle(&handleValue));
  const HANDLE queued = reinterpret_cast<HANDLE>(handleValue);  // the graph's: not closed here
  const double runAt = support::NowMs();
  RETURN_IF_FAILED(control->Run());
  for (;;) {
    const double waited = support::NowMs() - runAt;
    if (waited >= timeoutMs) return VFW_E_TIME_EXPIRED;
    // Set by the graph while its queue holds an event.
    if (WaitForSingleObject(queued, timeoutMs - static_cast<DWORD>(waited)) != WAIT_OBJECT_0) {
      return VFW_E_TIME_EXPIRED;
    }
    const double arrived = support::NowMs();
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      events->FreeEventParams(code, param1, param2);
      if (code != EC_COMPLETE) continue;
      *elapsedMs = arrived - runAt;
      return S_OK;
    }
  }
}

}  // namespace tacemo::testing
