// The kit's interfaces handed from an STA that owns the filter to an MTA
// thread with nothing registered: through a stream and through the global
// interface table, the MTA reads the statistics and reaches the observer's
// registration through the proxy.
//
//   tacemo_marshal_unregistered --manifest        the filter and its proxy/stub
//                                                 from the manifest beside the program
//   tacemo_marshal_unregistered --module PATH     Tacemo.ax at PATH, with its
//                                                 proxies registered per apartment
//
// Prints one line per route and exits 0 when both work, 1 otherwise.
#include <windows.h>

#include <objbase.h>
#include <stdio.h>
#include <strmif.h>

#include "tacemo/tacemo.h"
#include "tacemo/tacemo_module.h"

namespace {

struct Handoff {
  const tacemo::Module* module = nullptr;  // null: the manifest's route
  IStream* stream = nullptr;               // ITacemoRendererStats, marshaled for one unmarshal
  DWORD globalCookie = 0;                  // ITacemoRendererObserve in the GIT
  HRESULT streamResult = E_FAIL;
  HRESULT globalResult = E_FAIL;
};

HRESULT ReadThroughProxy(ITacemoRendererStats* stats) {
  TACEMO_RENDERER_STATS values = {};
  values.size = sizeof(values);
  const HRESULT hr = stats->GetStats(&values);
  if (SUCCEEDED(hr) && values.size != sizeof(values)) return E_UNEXPECTED;
  return hr;
}

DWORD WINAPI MtaReader(void* context) {
  Handoff* handoff = static_cast<Handoff*>(context);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  DWORD proxies = 0;
  HRESULT hr = handoff->module ? handoff->module->RegisterProxies(&proxies) : S_OK;
  if (FAILED(hr)) {
    handoff->streamResult = handoff->globalResult = hr;
    CoUninitialize();
    return 1;
  }
  ITacemoRendererStats* stats = nullptr;
  hr = CoGetInterfaceAndReleaseStream(handoff->stream, IID_ITacemoRendererStats,
                                      reinterpret_cast<void**>(&stats));
  handoff->stream = nullptr;
  if (SUCCEEDED(hr)) {
    hr = ReadThroughProxy(stats);
    stats->Release();
  }
  handoff->streamResult = hr;

  IGlobalInterfaceTable* table = nullptr;
  hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                        IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
  ITacemoRendererObserve* observe = nullptr;
  if (SUCCEEDED(hr)) {
    hr = table->GetInterfaceFromGlobal(handoff->globalCookie, IID_ITacemoRendererObserve,
                                       reinterpret_cast<void**>(&observe));
    table->Release();
  }
  if (SUCCEEDED(hr)) {
    hr = observe->SetObserver(nullptr);
    // The same object's statistics, asked for through the observer's proxy.
    ITacemoRendererStats* again = nullptr;
    if (SUCCEEDED(hr)) {
      hr = observe->QueryInterface(IID_ITacemoRendererStats, reinterpret_cast<void**>(&again));
    }
    if (SUCCEEDED(hr)) {
      hr = ReadThroughProxy(again);
      again->Release();
    }
    observe->Release();
  }
  handoff->globalResult = hr;
  if (proxies) tacemo::Module::RevokeProxies(proxies);
  CoUninitialize();
  return 0;
}

// Waits for the reader while the STA serves the calls it makes.
void PumpUntilDone(HANDLE thread) {
  DWORD index = 0;
  while (CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS, 60000, 1, &thread, &index) == S_OK &&
         index != 0) {
  }
}

int Report(const char* route, HRESULT hr) {
  printf("%s: %s (0x%08lX)\n", route, SUCCEEDED(hr) ? "ok" : "failed",
         static_cast<unsigned long>(hr));
  return SUCCEEDED(hr) ? 0 : 1;
}

int Run(const wchar_t* modulePath) {
  tacemo::Module module;
  DWORD proxies = 0;
  IBaseFilter* filter = nullptr;
  HRESULT hr = S_OK;
  if (modulePath) {
    hr = module.Load(modulePath);
    if (SUCCEEDED(hr)) hr = module.RegisterProxies(&proxies);
    if (SUCCEEDED(hr)) hr = module.CreateFilter(&filter);
  } else {
    hr = CoCreateInstance(CLSID_VelostraTacemo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&filter));
  }
  if (FAILED(hr)) return Report("the filter", hr);

  Handoff handoff;
  handoff.module = modulePath ? &module : nullptr;
  ITacemoRendererStats* stats = nullptr;
  ITacemoRendererObserve* observe = nullptr;
  IGlobalInterfaceTable* table = nullptr;
  hr = filter->QueryInterface(IID_ITacemoRendererStats, reinterpret_cast<void**>(&stats));
  if (SUCCEEDED(hr)) {
    hr = filter->QueryInterface(IID_ITacemoRendererObserve, reinterpret_cast<void**>(&observe));
  }
  if (SUCCEEDED(hr)) {
    hr = CoMarshalInterThreadInterfaceInStream(IID_ITacemoRendererStats, stats, &handoff.stream);
  }
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
  }
  if (SUCCEEDED(hr)) {
    hr = table->RegisterInterfaceInGlobal(observe, IID_ITacemoRendererObserve,
                                          &handoff.globalCookie);
  }
  int result = Report("marshaled in the STA", hr);
  if (SUCCEEDED(hr)) {
    HANDLE thread = CreateThread(nullptr, 0, MtaReader, &handoff, 0, nullptr);
    if (thread) {
      PumpUntilDone(thread);
      CloseHandle(thread);
    }
    result |= Report("through a stream", handoff.streamResult);
    result |= Report("through the global interface table", handoff.globalResult);
  }
  if (handoff.stream) {  // never unmarshaled
    CoReleaseMarshalData(handoff.stream);
    handoff.stream->Release();
  }
  if (table) {
    if (handoff.globalCookie) table->RevokeInterfaceFromGlobal(handoff.globalCookie);
    table->Release();
  }
  if (observe) observe->Release();
  if (stats) stats->Release();
  filter->Release();
  if (proxies) tacemo::Module::RevokeProxies(proxies);
  module.Unload();
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* modulePath = nullptr;
  if (argc == 3 && lstrcmpW(argv[1], L"--module") == 0) {
    modulePath = argv[2];
  } else if (argc != 2 || lstrcmpW(argv[1], L"--manifest") != 0) {
    fprintf(stderr, "usage: tacemo_marshal_unregistered --manifest | --module PATH\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int result = Run(modulePath);
  CoUninitialize();
  return result;
}
