// Captures what Velostra Tacemo consumed into a WAV file: a DirectShow graph
// renders a file into the filter, whose sample observer hands every byte
// rendered to this program, in the connected format. Audio from any graph,
// on a machine with no sound card.
//
//   capture_wav IN OUT.wav                   the registered filter
//   capture_wav --module PATH IN OUT.wav     Tacemo.ax at PATH (a full path),
//                                            unregistered, through tacemo_module.h
//
// Exit code: 0 at EC_COMPLETE with OUT.wav written, 1 on a failure (a format
// that changes mid-stream included), 2 for a wrong command line.
// Build: see README.txt beside this file.

#include <windows.h>

#include <control.h>
#include <dshow.h>
#include <evcode.h>
#include <mmreg.h>
#include <stdio.h>
#include <string.h>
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

int Fail(const wchar_t* what, HRESULT hr) {
  wchar_t error[512];
  example::DescribeError(hr, error, sizeof(error) / sizeof(error[0]));
  example::PrintError(L"capture_wav: %ls %ls\n", what, error);
  return 1;
}

// Writes the samples it is given to a RIFF/WAVE file. The renderer calls it on
// the graph's streaming thread, and the program reads it only once the
// observer is cleared, which waits for any call in flight: no lock needed.
// Lives on the stack of Capture, which outlives every reference the filter
// takes (the last goes with SetObserver(nullptr)).
class WavWriter final : public ITacemoSampleObserver {
 public:
  explicit WavWriter(HANDLE file) : file(file) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITacemoSampleObserver)) {
      *out = static_cast<ITacemoSampleObserver*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Not counted: the object is not freed through COM.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // The connection's type comes first; a sample's new type may repeat it,
  // but a different one would mix two formats in one file.
  STDMETHODIMP OnMediaTypeChanged(const AM_MEDIA_TYPE* type) override {
    if (!IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(PCMWAVEFORMAT) || type->cbFormat > sizeof(format)) {
      return Refuse(L"the connected type has no wave format");
    }
    if (formatLength != 0 &&
        (type->cbFormat != formatLength || memcmp(type->pbFormat, format, formatLength) != 0)) {
      if (dataBytes != 0) return Refuse(L"the format changed mid-stream");
    }
    memcpy(format, type->pbFormat, type->cbFormat);
    formatLength = type->cbFormat;
    return S_OK;
  }

  STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO* sample) override {
    if (failed || sample->length <= 0) return S_OK;
    if (headerBytes == 0 && !WriteHeader()) return S_OK;
    DWORD written = 0;
    if (!WriteFile(file, sample->data, static_cast<DWORD>(sample->length), &written, nullptr) ||
        written != static_cast<DWORD>(sample->length)) {
      return Refuse(L"writing the file failed");
    }
    dataBytes += written;
    return S_OK;
  }

  STDMETHODIMP OnEndOfStream() override { return S_OK; }
  STDMETHODIMP OnFlush() override { return S_OK; }
  // Released unrendered: it was not consumed, so it is not in the file.
  STDMETHODIMP OnUnscheduledSample(const TACEMO_SAMPLE_INFO*) override { return S_OK; }

  // Writes the header of a file with no data when nothing came, and the
  // sizes; false on any failure so far.
  bool Finish() {
    if (failed) return false;
    if (headerBytes == 0 && !WriteHeader()) return false;
    if (dataBytes + headerBytes - 8 > 0xFFFFFFFFull) {
      Refuse(L"more data than a WAV file can describe");
      return false;
    }
    const DWORD riffSize = static_cast<DWORD>(headerBytes - 8 + dataBytes);
    const DWORD dataSize = static_cast<DWORD>(dataBytes);
    // A data chunk of odd length is padded to an even one.
    if (dataBytes % 2 && !Write("\0", 1)) return false;
    return WriteAt(4, &riffSize) && WriteAt(headerBytes - 4, &dataSize);
  }

  ULONGLONG DataBytes() const { return dataBytes; }

 private:
  HRESULT Refuse(const wchar_t* why) {
    if (!failed) example::PrintError(L"capture_wav: %ls\n", why);
    failed = true;
    return S_OK;
  }

  bool Write(const void* bytes, DWORD length) {
    DWORD written = 0;
    if (WriteFile(file, bytes, length, &written, nullptr) && written == length) return true;
    Refuse(L"writing the file failed");
    return false;
  }

  bool WriteAt(DWORD offset, const DWORD* value) {
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
      Refuse(L"writing the file failed");
      return false;
    }
    return Write(value, sizeof(*value));
  }

  // RIFF, WAVE, the fmt chunk (the connected format as it is, extensible
  // included, padded to an even length) and the data chunk's header; the
  // sizes are filled in by Finish.
  bool WriteHeader() {
    if (formatLength == 0) {
      Refuse(L"no format was connected");
      return false;
    }
    const DWORD zero = 0;
    const DWORD fmtLength = formatLength;
    const bool pad = fmtLength % 2 != 0;
    if (!Write("RIFF", 4) || !Write(&zero, 4) || !Write("WAVEfmt ", 8) || !Write(&fmtLength, 4) ||
        !Write(format, formatLength) || (pad && !Write("\0", 1)) || !Write("data", 4) ||
        !Write(&zero, 4)) {
      return false;
    }
    headerBytes = 20 + fmtLength + (pad ? 1 : 0) + 8;
    return true;
  }

  const HANDLE file;  // not owned
  BYTE format[sizeof(WAVEFORMATEXTENSIBLE) + 64] = {};
  ULONG formatLength = 0;
  DWORD headerBytes = 0;  // 0 until written
  ULONGLONG dataBytes = 0;
  bool failed = false;
};

int RunToCompletion(IGraphBuilder* graph) {
  const example::GraphRun run = example::RunToCompletion(graph);
  if (run.failedStep) return Fail(run.failedStep, run.result);
  if (run.code != EC_COMPLETE) {
    example::PrintError(L"capture_wav: the graph stopped with event 0x%lX\n",
                        static_cast<unsigned long>(run.code));
    return 1;
  }
  return 0;
}

int Capture(const wchar_t* input, const wchar_t* output, IBaseFilter* filter) {
  ComPtr<ITacemoRendererObserve> observe;
  HRESULT hr = filter->QueryInterface(IID_ITacemoRendererObserve, Out(observe));
  if (FAILED(hr)) return Fail(L"this Tacemo.ax has no sample observer", hr);
  const HANDLE file =
      CreateFileW(output, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(L"the output file cannot be created", HRESULT_FROM_WIN32(GetLastError()));
  }
  WavWriter writer(file);
  int result = 0;
  {
    ComPtr<IGraphBuilder> graph;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          Out(graph));
    // Set before the connection, whose type is the file's format.
    if (SUCCEEDED(hr)) hr = observe->SetObserver(&writer);
    if (FAILED(hr)) {
      result = Fail(L"no filter graph manager", hr);
    } else if (FAILED(hr = graph->AddFilter(filter, L"Velostra Tacemo"))) {
      result = Fail(L"the graph does not take Velostra Tacemo", hr);
    } else if (FAILED(hr = graph->RenderFile(input, nullptr))) {
      result = Fail(L"the file cannot be rendered", hr);
    } else if (!InputConnected(filter)) {
      result = Fail(L"the file's audio does not reach Velostra Tacemo", E_FAIL);
    } else {
      result = RunToCompletion(graph.Get());
    }
    // Returns once no call is in flight: from here the writer is this thread's.
    observe->SetObserver(nullptr);
  }
  const bool finished = writer.Finish();
  CloseHandle(file);
  if (result != 0 || !finished) {
    DeleteFileW(output);
    return 1;
  }
  example::Print(L"captured %llu bytes into %ls\n", writer.DataBytes(), output);
  return 0;
}

int Run(const wchar_t* modulePath, const wchar_t* input, const wchar_t* output) {
  if (!modulePath) {
    ComPtr<IBaseFilter> filter;
    const HRESULT hr = CoCreateInstance(CLSID_VelostraTacemo, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, Out(filter));
    if (FAILED(hr)) return Fail(L"Velostra Tacemo cannot be created (or pass --module PATH)", hr);
    return Capture(input, output, filter.Get());
  }
  tacemo::Module module;
  HRESULT hr = module.Load(modulePath);
  if (FAILED(hr)) return Fail(L"Tacemo.ax cannot be loaded from that path", hr);
  int result = 0;
  {
    ComPtr<IBaseFilter> filter;
    hr = module.CreateFilter(&filter);
    if (FAILED(hr)) return Fail(L"the module does not create the filter", hr);
    result = Capture(input, output, filter.Get());
  }
  module.Unload();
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
  if (argc != next + 2) {
    example::PrintError(L"usage: capture_wav [--module FULL_PATH_OF_Tacemo.ax] IN OUT.wav\n");
    return 2;
  }
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail(L"COM does not start", hr);
  const int result = Run(modulePath, argv[next], argv[next + 1]);
  CoUninitialize();
  return result;
}
