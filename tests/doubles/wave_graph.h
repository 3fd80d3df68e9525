#pragma once

#include <windows.h>

#include <control.h>
#include <strmif.h>

#include <string>
#include <wrl/client.h>

namespace tacemo::testing {

// The platform's WAVE parser; its CLSID is not in the headers.
extern const CLSID kWaveParserClassId;

// The platform's own graph of a WAV file: the filter graph manager, its file
// source and the WAVE parser, whose output goes straight to a renderer's pin
// "In". Used from one thread; the graph's own threads are the platform's.
struct WaveGraph {
  // The graph manager and its faces.
  HRESULT Create();
  // Adds renderer first, so that at Run the graph takes its clock when it
  // offers one, then the source and the parser, and connects them directly,
  // so that nothing else joins the graph.
  HRESULT Connect(const std::wstring& path, IBaseFilter* renderer);
  // Create, then Connect.
  HRESULT Build(const std::wstring& path, IBaseFilter* renderer);
  // Runs the graph and waits for EC_COMPLETE; *elapsedMs is the time from
  // just before Run to the event's arrival, on the performance counter.
  // VFW_E_TIME_EXPIRED when no EC_COMPLETE came within timeoutMs; the graph
  // is left running either way.
  HRESULT RunToComplete(DWORD timeoutMs, double* elapsedMs);
  // Lets the graph go, and with it the filters and the clock it holds.
  void Reset();

  Microsoft::WRL::ComPtr<IGraphBuilder> builder;
  Microsoft::WRL::ComPtr<IMediaControl> control;
  Microsoft::WRL::ComPtr<IMediaEvent> events;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking;
  Microsoft::WRL::ComPtr<IMediaFilter> graphFilter;
};

}  // namespace tacemo::testing
