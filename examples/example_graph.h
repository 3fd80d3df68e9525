// What the kit's C++ examples do with a graph once it is built: take an
// interface into a ComPtr, tell whether a filter's input is connected, and
// run the graph to the end of its stream.
#pragma once

#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <strmif.h>

#include <wrl/client.h>

namespace example {

// For QueryInterface and CoCreateInstance: the pointer's address, emptied.
template <class T>
void** Out(Microsoft::WRL::ComPtr<T>& pointer) {
  return reinterpret_cast<void**>(pointer.ReleaseAndGetAddressOf());
}

// The filter has an input pin that is connected: the file's audio reaches it,
// not another renderer the graph found on its own.
inline bool InputConnected(IBaseFilter* filter) {
  Microsoft::WRL::ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return false;
  Microsoft::WRL::ComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    Microsoft::WRL::ComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
        SUCCEEDED(pin->ConnectedTo(&peer))) {
      return true;
    }
    pin.Reset();
  }
  return false;
}

// How a run of the graph ended.
struct GraphRun {
  const wchar_t* failedStep = nullptr;  // the call that failed, or null
  HRESULT result = S_OK;                // what it returned
  bool ran = false;                     // Run succeeded: a failure is the wait's
  long code = 0;                        // the event the run ended with
  LONGLONG duration = 0;                // the media's, in 100 ns units
};

// Runs the graph until EC_COMPLETE, an error event, or the media's duration
// plus 30 s has passed, then stops it. E_ABORT from WaitForCompletion: no
// event in that time.
inline GraphRun RunToCompletion(IGraphBuilder* graph) {
  GraphRun run;
  Microsoft::WRL::ComPtr<IMediaControl> control;
  Microsoft::WRL::ComPtr<IMediaEvent> events;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking;
  run.result = graph->QueryInterface(IID_IMediaControl, Out(control));
  if (SUCCEEDED(run.result)) run.result = graph->QueryInterface(IID_IMediaEvent, Out(events));
  if (SUCCEEDED(run.result)) run.result = graph->QueryInterface(IID_IMediaSeeking, Out(seeking));
  if (FAILED(run.result)) {
    run.failedStep = L"QueryInterface for the graph's controls";
    return run;
  }
  if (FAILED(seeking->GetDuration(&run.duration))) run.duration = 0;
  const DWORD timeoutMs = static_cast<DWORD>(run.duration / 10000) + 30000;

  run.result = control->Run();
  if (FAILED(run.result)) {
    run.failedStep = L"IMediaControl::Run";
    return run;
  }
  run.ran = true;
  run.result = events->WaitForCompletion(static_cast<long>(timeoutMs), &run.code);
  control->Stop();
  if (FAILED(run.result)) run.failedStep = L"IMediaEvent::WaitForCompletion";
  return run;
}

}  // namespace example
