// Plays a file silently through Velostra Tacemo and prints the renderer's
// statistics: a DirectShow graph with the filter added by its CLSID, the file
// rendered into it, run to the end of the stream.
//
//   play_with_stats FILE                 the registered filter
//   play_with_stats --module PATH FILE   Tacemo.ax at PATH (a full path),
//                                        unregistered, through tacemo_module.h
//
// Exit code: 0 at EC_COMPLETE, 1 on a failure, 2 for a wrong command line.
// Build: see README.txt beside this file.

#include <windows.h>

#include <control.h>
#include <dshow.h>
#include <evcode.h>
#include <stdio.h>
#include <strmif.h>
#include <uuids.h>

#include <wrl/client.h>

#include "example_graph.h"
#include "example_output.h"
#include "tacemo/tacemo.h"
#include "tacemo/tacemo_module.h"

using example::InputConnected;
using example::Out;
using Microsoft::WRL::ComPtr;

namespace {

// Where a call with an explicit IID puts a new interface pointer. (Explicit
// IIDs, not IID_PPV_ARGS: not every header set gives each interface a uuid.)
int Fail(const wchar_t* what, HRESULT hr) {
  wchar_t error[512];
  example::DescribeError(hr, error, sizeof(error) / sizeof(error[0]));
  example::PrintError(L"play_with_stats: %ls %ls\n", what, error);
  return 1;
}

double Ms(REFERENCE_TIME time) { return time / 10000.0; }

// Versions of Tacemo.ax before the statistics interface answer E_NOINTERFACE.
void PrintStats(IBaseFilter* filter) {
  ComPtr<ITacemoRendererStats> stats;
  HRESULT hr = filter->QueryInterface(IID_ITacemoRendererStats, Out(stats));
  if (hr == E_NOINTERFACE) {
    example::Print(L"statistics: unavailable (this Tacemo.ax has no ITacemoRendererStats)\n");
    return;
  }
  TACEMO_RENDERER_STATS values = {};
  values.size = sizeof(values);
  if (SUCCEEDED(hr)) hr = stats->GetStats(&values);
  if (FAILED(hr)) {
    wchar_t error[512];
    example::DescribeError(hr, error, sizeof(error) / sizeof(error[0]));
    example::Print(L"statistics: unavailable %ls\n", error);
    return;
  }
  example::Print(L"samples received: %llu\n", values.samplesReceived);
  example::Print(L"samples rendered: %llu\n", values.samplesRendered);
  example::Print(L"samples dropped: %llu\n", values.samplesDropped);
  example::Print(L"bytes consumed: %llu\n", values.bytesConsumed);
  example::Print(L"media time covered: %.3f ms\n", Ms(values.mediaTimeCovered));
  example::Print(L"late samples: %llu (p50 %.3f ms, p99 %.3f ms, max %.3f ms)\n",
                 values.lateSamples, Ms(values.latenessP50), Ms(values.latenessP99),
                 Ms(values.latenessMax));
  example::Print(L"late arrivals: %llu\n", values.lateArrivals);
  example::Print(L"gaps: %llu, overlaps: %llu, discontinuities: %llu\n", values.gaps,
                 values.overlaps, values.discontinuities);
  example::Print(L"EC_COMPLETE posted: %llu, %.3f ms after the last sample's end\n",
                 values.completeCount, Ms(values.completeDelay));
}

// Runs the graph until EC_COMPLETE, an error event, or the media's duration
// plus a margin has passed.
int RunToCompletion(IGraphBuilder* graph) {
  const example::GraphRun run = example::RunToCompletion(graph);
  if (run.failedStep) return Fail(run.failedStep, run.result);
  if (run.code != EC_COMPLETE) {
    example::PrintError(L"play_with_stats: the graph stopped with event 0x%lX\n",
                        static_cast<unsigned long>(run.code));
    return 1;
  }
  example::Print(L"EC_COMPLETE after %.3f s of media\n", run.duration / 1e7);
  return 0;
}

int Play(const wchar_t* file, IBaseFilter* filter) {
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                Out(graph));
  if (FAILED(hr)) return Fail(L"no filter graph manager", hr);
  // In the graph before RenderFile, the filter is the renderer that the
  // file's audio is connected to: no search of the registered filters needed.
  hr = graph->AddFilter(filter, L"Velostra Tacemo");
  if (FAILED(hr)) return Fail(L"the graph does not take Velostra Tacemo", hr);
  hr = graph->RenderFile(file, nullptr);
  if (FAILED(hr)) return Fail(L"the file cannot be rendered", hr);
  if (!InputConnected(filter)) return Fail(L"the file's audio does not reach Velostra Tacemo", hr);

  const int result = RunToCompletion(graph.Get());
  if (result == 0) PrintStats(filter);
  // The graph holds the filter; it lets go when it is released, here.
  return result;
}

int Run(const wchar_t* modulePath, const wchar_t* file) {
  if (!modulePath) {
    ComPtr<IBaseFilter> filter;
    const HRESULT hr = CoCreateInstance(CLSID_VelostraTacemo, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, Out(filter));
    if (hr == REGDB_E_CLASSNOTREG) {
      return Fail(
          L"Velostra Tacemo is not registered (install it, declare it in the program's "
          L"manifest, or pass --module PATH)",
          hr);
    }
    if (FAILED(hr)) return Fail(L"Velostra Tacemo cannot be created", hr);
    example::Print(L"filter: Velostra Tacemo by its CLSID\n");
    return Play(file, filter.Get());
  }

  tacemo::Module module;
  HRESULT hr = module.Load(modulePath);
  if (FAILED(hr)) return Fail(L"Tacemo.ax cannot be loaded from that path", hr);
  int result = 0;
  {
    ComPtr<IBaseFilter> filter;
    hr = module.CreateFilter(&filter);
    if (FAILED(hr)) return Fail(L"the module does not create the filter", hr);
    example::Print(L"filter: %ls, not registered\n", modulePath);
    result = Play(file, filter.Get());
  }
  // Every object from the module is released now, so it can be freed.
  if (module.Unload() == S_OK) {
    example::Print(L"module: unloaded\n");
  } else {
    example::Print(L"module: still in use, left loaded\n");
  }
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* modulePath = nullptr;
  int next = 1;
  if (argc > 2 && lstrcmpW(argv[1], L"--module") == 0) {
    modulePath = argv[2];
    next = 3;
  }
  if (argc != next + 1) {
    example::PrintError(L"usage: play_with_stats [--module FULL_PATH_OF_Tacemo.ax] FILE\n");
    return 2;
  }
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail(L"COM does not start", hr);
  const int result = Run(modulePath, argv[next]);
  CoUninitialize();
  return result;
}
