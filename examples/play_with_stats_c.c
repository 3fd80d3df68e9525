/* play_with_stats in C: a DirectShow graph with Velostra Tacemo added by its
 * CLSID (or loaded unregistered from a full path), the file rendered into it,
 * run to the end of the stream, and the renderer's statistics printed.
 *
 *   play_with_stats_c FILE
 *   play_with_stats_c --module PATH FILE
 *
 * Exit code: 0 at EC_COMPLETE, 1 on a failure, 2 for a wrong command line.
 * Builds as C99: see README.txt beside this file. */
#define COBJMACROS
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <stdio.h>
#include <strmif.h>
#include <uuids.h>

#include "tacemo/tacemo.h"
#include "tacemo/tacemo_module.h"

static int Fail(const char* what, HRESULT hr) {
  fprintf(stderr, "play_with_stats_c: %s (0x%08lX)\n", what, (unsigned long)hr);
  return 1;
}

static void PrintStats(IBaseFilter* filter) {
  ITacemoRendererStats* stats = NULL;
  TACEMO_RENDERER_STATS values;
  HRESULT hr = IBaseFilter_QueryInterface(filter, &IID_ITacemoRendererStats, (void**)&stats);
  if (FAILED(hr)) {
    printf("statistics: unavailable (0x%08lX)\n", (unsigned long)hr);
    return;
  }
  ZeroMemory(&values, sizeof(values));
  values.size = sizeof(values);
  hr = ITacemoRendererStats_GetStats(stats, &values);
  ITacemoRendererStats_Release(stats);
  if (FAILED(hr)) {
    printf("statistics: unavailable (0x%08lX)\n", (unsigned long)hr);
    return;
  }
  printf("samples rendered: %llu\n", (unsigned long long)values.samplesRendered);
  printf("bytes consumed: %llu\n", (unsigned long long)values.bytesConsumed);
  printf("media time covered: %.3f ms\n", values.mediaTimeCovered / 10000.0);
  printf("gaps: %llu, overlaps: %llu\n", (unsigned long long)values.gaps,
         (unsigned long long)values.overlaps);
}

/* Renders the file into the filter and runs the graph to EC_COMPLETE, an
 * error event, or the duration plus 30 s. */
static int Play(const wchar_t* file, IBaseFilter* filter) {
  IGraphBuilder* graph = NULL;
  IMediaControl* control = NULL;
  IMediaEvent* events = NULL;
  IMediaSeeking* seeking = NULL;
  LONGLONG duration = 0;
  long code = 0;
  int result = 1;
  HRESULT hr = CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder,
                                (void**)&graph);
  if (FAILED(hr)) return Fail("no filter graph manager", hr);
  hr = IGraphBuilder_AddFilter(graph, filter, L"Velostra Tacemo");
  if (SUCCEEDED(hr)) hr = IGraphBuilder_RenderFile(graph, file, NULL);
  if (SUCCEEDED(hr)) hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaControl, (void**)&control);
  if (SUCCEEDED(hr)) hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaEvent, (void**)&events);
  if (SUCCEEDED(hr)) hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaSeeking, (void**)&seeking);
  if (SUCCEEDED(hr) && FAILED(IMediaSeeking_GetDuration(seeking, &duration))) duration = 0;
  if (SUCCEEDED(hr)) hr = IMediaControl_Run(control);
  if (SUCCEEDED(hr)) {
    hr = IMediaEvent_WaitForCompletion(events, (long)(duration / 10000) + 30000, &code);
    IMediaControl_Stop(control);
  }
  if (FAILED(hr)) {
    Fail("the file does not play through Velostra Tacemo", hr);
  } else if (code != EC_COMPLETE) {
    fprintf(stderr, "play_with_stats_c: the graph stopped with event 0x%lX\n", (unsigned long)code);
  } else {
    printf("EC_COMPLETE after %.3f s of media\n", duration / 1e7);
    PrintStats(filter);
    result = 0;
  }
  if (seeking) IMediaSeeking_Release(seeking);
  if (events) IMediaEvent_Release(events);
  if (control) IMediaControl_Release(control);
  IGraphBuilder_Release(graph);
  return result;
}

static int Run(const wchar_t* modulePath, const wchar_t* file) {
  TACEMO_MODULE module = TACEMO_MODULE_INIT;
  IBaseFilter* filter = NULL;
  int result;
  HRESULT hr;
  if (!modulePath) {
    hr = CoCreateInstance(&CLSID_VelostraTacemo, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                          (void**)&filter);
    if (FAILED(hr)) return Fail("Velostra Tacemo cannot be created (is it registered?)", hr);
    result = Play(file, filter);
    IBaseFilter_Release(filter);
    return result;
  }
  hr = TacemoModuleLoad(&module, modulePath);
  if (FAILED(hr)) return Fail("Tacemo.ax cannot be loaded from that path", hr);
  hr = TacemoModuleCreateFilter(&module, &filter);
  if (FAILED(hr)) {
    TacemoModuleUnload(&module);
    return Fail("the module does not create the filter", hr);
  }
  result = Play(file, filter);
  IBaseFilter_Release(filter);
  /* Every object from the module is released now, so it can be freed. */
  printf("module: %s\n", TacemoModuleUnload(&module) == S_OK ? "unloaded" : "still in use");
  return result;
}

int wmain(int argc, wchar_t** argv) {
  const wchar_t* modulePath = NULL;
  int next = 1, result;
  HRESULT hr;
  if (argc > 2 && lstrcmpW(argv[1], L"--module") == 0) {
    modulePath = argv[2];
    next = 3;
  }
  if (argc != next + 1) {
    fprintf(stderr, "usage: play_with_stats_c [--module FULL_PATH_OF_Tacemo.ax] FILE\n");
    return 2;
  }
  hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail("COM does not start", hr);
  result = Run(modulePath, argv[next]);
  CoUninitialize();
  return result;
}
