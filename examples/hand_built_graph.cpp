// Plays a file through an audio renderer the program picks itself, as most
// applications do: they never let the graph builder choose. They create the
// platform's renderer by its class id, or the output the user chose by its
// name, add it to the graph and connect the file's audio to it. On a machine
// without audio hardware both fail, unless Velostra Tacemo Stand-in is on
// (regsvr32 /n /i:standin Tacemo.ax): then the same calls give the stand-in.
//
//   hand_built_graph --clsid dsound FILE     CoCreateInstance(CLSID_DSoundRender)
//   hand_built_graph --clsid waveout FILE    CoCreateInstance(CLSID_AudioRender)
//   hand_built_graph --name NAME FILE        the audio output of that friendly name,
//                                            e.g. "Default DirectSound Device"
//   hand_built_graph --render-file FILE      IGraphBuilder::RenderFile: the graph
//                                            builder picks by merit, for comparison
//
// One line says which way was taken and which class the renderer really is:
// GetClassID of the filter, so a TreatAs that redirected the class id shows.
// Exit code: 0 at EC_COMPLETE; otherwise the step that failed (enum Exit
// below), with its HRESULT on standard error.
// Build: see README.txt beside this file.

#include <windows.h>

#include <control.h>
#include <dshow.h>
#include <evcode.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <wrl/client.h>

#include "example_graph.h"
#include "example_output.h"
#include "tacemo/tacemo.h"

using example::Out;
using Microsoft::WRL::ComPtr;

namespace {

// One code per step, so that a script can tell where the graph stopped.
enum Exit {
  kComplete = 0,
  kUsage = 2,
  kComStart = 3,
  kGraphManager = 4,
  kCreateByClassId = 5,  // CoCreateInstance of the renderer's class id
  kListOutputs = 6,      // the system device enumerator
  kNameNotListed = 7,    // no audio output of that name
  kBindByName = 8,       // the output's moniker does not bind
  kAddRenderer = 9,
  kAddSource = 10,
  kConnect = 11,
  kRenderFile = 12,
  kNoRenderer = 13,  // RenderFile connected no renderer
  kRun = 14,
  kNoCompletion = 15,  // no EC_COMPLETE: an error event or a timeout
};

// The symbol of the codes this program is likely to meet; the system's
// message follows in any case.
const wchar_t* ResultName(HRESULT hr) {
  struct Named {
    HRESULT hr;
    const wchar_t* name;
  };
  static const Named kNames[] = {
      {E_INVALIDARG, L"E_INVALIDARG"},
      {E_NOINTERFACE, L"E_NOINTERFACE"},
      {E_POINTER, L"E_POINTER"},
      {E_OUTOFMEMORY, L"E_OUTOFMEMORY"},
      {E_FAIL, L"E_FAIL"},
      {E_NOTIMPL, L"E_NOTIMPL"},
      {E_ACCESSDENIED, L"E_ACCESSDENIED"},
      {E_ABORT, L"E_ABORT"},
      {E_UNEXPECTED, L"E_UNEXPECTED"},
      {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG"},
      {CLASS_E_CLASSNOTAVAILABLE, L"CLASS_E_CLASSNOTAVAILABLE"},
      {CO_E_NOTINITIALIZED, L"CO_E_NOTINITIALIZED"},
      {MK_E_NOOBJECT, L"MK_E_NOOBJECT"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
      {VFW_E_NO_AUDIO_HARDWARE, L"VFW_E_NO_AUDIO_HARDWARE"},
      {VFW_E_CANNOT_RENDER, L"VFW_E_CANNOT_RENDER"},
      {VFW_E_CANNOT_CONNECT, L"VFW_E_CANNOT_CONNECT"},
      {VFW_E_NO_ACCEPTABLE_TYPES, L"VFW_E_NO_ACCEPTABLE_TYPES"},
      {VFW_E_TYPE_NOT_ACCEPTED, L"VFW_E_TYPE_NOT_ACCEPTED"},
      {VFW_E_ALREADY_CONNECTED, L"VFW_E_ALREADY_CONNECTED"},
      {VFW_E_NOT_IN_GRAPH, L"VFW_E_NOT_IN_GRAPH"},
      {VFW_E_UNKNOWN_FILE_TYPE, L"VFW_E_UNKNOWN_FILE_TYPE"},
      {VFW_E_UNSUPPORTED_STREAM, L"VFW_E_UNSUPPORTED_STREAM"},
      {VFW_E_INVALID_FILE_FORMAT, L"VFW_E_INVALID_FILE_FORMAT"},
      {VFW_E_NOT_FOUND, L"VFW_E_NOT_FOUND"},
  };
  for (const Named& named : kNames) {
    if (named.hr == hr) return named.name;
  }
  return nullptr;
}

// "hand_built_graph: WAY: WHAT failed: E_INVALIDARG (0x80070057): The
// parameter is incorrect." and the step's exit code.
int Fail(Exit code, const wchar_t* way, const wchar_t* what, HRESULT hr) {
  wchar_t error[512];
  example::DescribeError(hr, error, sizeof(error) / sizeof(error[0]));
  const wchar_t* name = ResultName(hr);
  example::PrintError(L"hand_built_graph: %ls: %ls failed: %ls%ls%ls\n", way, what,
                      name ? name : L"", name ? L" " : L"", error);
  return code;
}

// How the renderer is got: the option and the call it stands for.
struct Way {
  wchar_t text[300];  // for the output lines: "--clsid dsound", '--name "..."'
  enum Kind { kClassId, kName, kRenderFile } kind;
  const CLSID* classId;  // kClassId
  const wchar_t* call;   // kClassId: "CoCreateInstance(CLSID_DSoundRender)"
  const wchar_t* name;   // kName: the friendly name
};

// "{C4D51094-...} (Velostra Tacemo Stand-in)": the class id and the name
// it is registered under, as OLE reads it from the registry.
void DescribeClass(const CLSID& classId, wchar_t* text, size_t size) {
  wchar_t id[40] = L"";
  StringFromGUID2(classId, id, sizeof(id) / sizeof(id[0]));
  LPOLESTR name = nullptr;
  if (SUCCEEDED(OleRegGetUserType(classId, USERCLASSTYPE_FULL, &name)) && name) {
    StringCchPrintfW(text, size, L"%ls (%ls)", id, name);
    CoTaskMemFree(name);
    return;
  }
  StringCchPrintfW(text, size, L"%ls (not registered by name)", id);
}

void PrintRenderer(const Way& way, const wchar_t* how, IBaseFilter* renderer) {
  CLSID classId = GUID_NULL;
  renderer->GetClassID(&classId);
  wchar_t described[512];
  DescribeClass(classId, described, sizeof(described) / sizeof(described[0]));
  // The platform's class ids and names lead here once the stand-in is on.
  const bool standIn = IsEqualCLSID(classId, CLSID_VelostraTacemoStandIn);
  example::Print(L"%ls: %ls gave the renderer class %ls%ls\n", way.text, how, described,
                 standIn ? L", standing in for the platform's renderer" : L"");
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return nullptr;
}

// A renderer: an input pin that is connected, and no output pin.
bool IsConnectedRenderer(IBaseFilter* filter) {
  if (FirstPin(filter, PINDIR_OUTPUT)) return false;
  ComPtr<IPin> input = FirstPin(filter, PINDIR_INPUT);
  ComPtr<IPin> peer;
  return input && SUCCEEDED(input->ConnectedTo(&peer));
}

// The friendly name that the device enumerator lists an output under.
bool HasFriendlyName(IMoniker* moniker, const wchar_t* wanted, wchar_t* found, size_t size) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, Out(bag)))) return false;
  VARIANT name;
  VariantInit(&name);
  bool match = false;
  if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
    match = lstrcmpW(name.bstrVal, wanted) == 0;
    StringCchCopyW(found, size, name.bstrVal);
  }
  VariantClear(&name);
  return match;
}

// The audio output the user chose, as an output menu finds it: the first of
// that friendly name in the audio renderer category, bound to its filter.
int CreateByName(const Way& way, ComPtr<IBaseFilter>* renderer) {
  ComPtr<ICreateDevEnum> devices;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, Out(devices));
  if (FAILED(hr)) {
    return Fail(kListOutputs, way.text, L"CoCreateInstance(CLSID_SystemDeviceEnum)", hr);
  }
  ComPtr<IEnumMoniker> outputs;
  hr = devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &outputs, 0);
  if (FAILED(hr)) {
    return Fail(kListOutputs, way.text, L"CreateClassEnumerator(CLSID_AudioRendererCategory)", hr);
  }
  // S_FALSE: the category is empty, and there is no enumerator.
  wchar_t listed[512] = L"";
  ComPtr<IMoniker> moniker;
  while (hr == S_OK && outputs->Next(1, &moniker, nullptr) == S_OK) {
    wchar_t found[256] = L"";
    if (HasFriendlyName(moniker.Get(), way.name, found, sizeof(found) / sizeof(found[0]))) {
      hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, Out(*renderer));
      if (FAILED(hr)) return Fail(kBindByName, way.text, L"BindToObject of its moniker", hr);
      return kComplete;
    }
    if (found[0]) {
      StringCchCatW(listed, sizeof(listed) / sizeof(listed[0]), listed[0] ? L", \"" : L"\"");
      StringCchCatW(listed, sizeof(listed) / sizeof(listed[0]), found);
      StringCchCatW(listed, sizeof(listed) / sizeof(listed[0]), L"\"");
    }
  }
  example::PrintError(
      L"hand_built_graph: %ls: no audio output of that name is listed (listed: %ls)\n", way.text,
      listed[0] ? listed : L"none");
  return kNameNotListed;
}

// Runs the graph until EC_COMPLETE, an error event, or the media's duration
// plus a margin has passed.
int RunToCompletion(const Way& way, IGraphBuilder* graph) {
  const example::GraphRun run = example::RunToCompletion(graph);
  if (run.failedStep)
    return Fail(run.ran ? kNoCompletion : kRun, way.text, run.failedStep, run.result);
  if (run.code != EC_COMPLETE) {
    example::PrintError(L"hand_built_graph: %ls: the graph stopped with event 0x%lX\n", way.text,
                        static_cast<unsigned long>(run.code));
    return kNoCompletion;
  }
  example::Print(L"EC_COMPLETE after %.3f s of media\n", run.duration / 1e7);
  return kComplete;
}

// RenderFile: the graph builder adds the source, the parser and whichever
// registered audio renderer of the highest merit takes the stream.
int PlayByMerit(const Way& way, IGraphBuilder* graph, const wchar_t* file) {
  HRESULT hr = graph->RenderFile(file, nullptr);
  if (FAILED(hr)) return Fail(kRenderFile, way.text, L"IGraphBuilder::RenderFile", hr);
  ComPtr<IEnumFilters> filters;
  hr = graph->EnumFilters(&filters);
  if (FAILED(hr)) return Fail(kNoRenderer, way.text, L"IFilterGraph::EnumFilters", hr);
  ComPtr<IBaseFilter> filter;
  bool any = false;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    if (!IsConnectedRenderer(filter.Get())) continue;
    PrintRenderer(way, L"RenderFile", filter.Get());
    any = true;
  }
  if (!any) {
    example::PrintError(L"hand_built_graph: %ls: RenderFile connected no renderer\n", way.text);
    return kNoRenderer;
  }
  return RunToCompletion(way, graph);
}

// The application's own way: its renderer in the graph first, then the file's
// source, and a connection from the source's output to the renderer's input.
// The graph inserts what lies between (the parser, a decoder), and connects
// only the stream the renderer takes: a video stream stays unconnected.
int PlayByHand(const Way& way, IGraphBuilder* graph, const wchar_t* file) {
  ComPtr<IBaseFilter> renderer;
  if (way.kind == Way::kClassId) {
    const HRESULT hr = CoCreateInstance(*way.classId, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, Out(renderer));
    if (FAILED(hr)) return Fail(kCreateByClassId, way.text, way.call, hr);
  } else {
    const int step = CreateByName(way, &renderer);
    if (step != kComplete) return step;
  }
  PrintRenderer(way, way.kind == Way::kClassId ? way.call : L"BindToObject of its moniker",
                renderer.Get());

  HRESULT hr = graph->AddFilter(renderer.Get(), L"Audio Renderer");
  if (FAILED(hr)) return Fail(kAddRenderer, way.text, L"IFilterGraph::AddFilter", hr);
  ComPtr<IBaseFilter> source;
  hr = graph->AddSourceFilter(file, L"Source", &source);
  if (FAILED(hr)) return Fail(kAddSource, way.text, L"IGraphBuilder::AddSourceFilter", hr);
  ComPtr<IPin> output = FirstPin(source.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> input = FirstPin(renderer.Get(), PINDIR_INPUT);
  hr = output && input ? graph->Connect(output.Get(), input.Get()) : E_NOINTERFACE;
  if (FAILED(hr)) return Fail(kConnect, way.text, L"IGraphBuilder::Connect", hr);
  return RunToCompletion(way, graph);
}

int Play(const Way& way, const wchar_t* file) {
  ComPtr<IGraphBuilder> graph;
  const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, Out(graph));
  if (FAILED(hr)) return Fail(kGraphManager, way.text, L"CoCreateInstance(CLSID_FilterGraph)", hr);
  if (way.kind == Way::kRenderFile) return PlayByMerit(way, graph.Get(), file);
  return PlayByHand(way, graph.Get(), file);
}

// The way from the command line; false for one this program does not know.
bool ParseWay(int argc, wchar_t** argv, Way* way) {
  if (argc == 3 && lstrcmpW(argv[1], L"--render-file") == 0) {
    way->kind = Way::kRenderFile;
    StringCchCopyW(way->text, sizeof(way->text) / sizeof(way->text[0]), L"--render-file");
    return true;
  }
  if (argc != 4) return false;
  if (lstrcmpW(argv[1], L"--name") == 0) {
    way->kind = Way::kName;
    way->name = argv[2];
    StringCchPrintfW(way->text, sizeof(way->text) / sizeof(way->text[0]), L"--name \"%ls\"",
                     argv[2]);
    return true;
  }
  if (lstrcmpW(argv[1], L"--clsid") != 0) return false;
  way->kind = Way::kClassId;
  if (lstrcmpW(argv[2], L"dsound") == 0) {
    way->classId = &CLSID_DSoundRender;
    way->call = L"CoCreateInstance(CLSID_DSoundRender)";
  } else if (lstrcmpW(argv[2], L"waveout") == 0) {
    way->classId = &CLSID_AudioRender;
    way->call = L"CoCreateInstance(CLSID_AudioRender)";
  } else {
    return false;
  }
  StringCchPrintfW(way->text, sizeof(way->text) / sizeof(way->text[0]), L"--clsid %ls", argv[2]);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Way way = {};
  if (!ParseWay(argc, argv, &way)) {
    example::PrintError(
        L"usage: hand_built_graph --clsid dsound|waveout FILE\n"
        L"       hand_built_graph --name FRIENDLY_NAME FILE\n"
        L"       hand_built_graph --render-file FILE\n");
    return kUsage;
  }
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail(kComStart, way.text, L"CoInitializeEx", hr);
  const int result = Play(way, argv[argc - 1]);
  CoUninitialize();
  return result;
}
