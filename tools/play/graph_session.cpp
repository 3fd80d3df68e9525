#include "graph_session.h"

#include <amvideo.h>
#include <evcode.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "play_time.h"

namespace tacemo::play {

using Microsoft::WRL::ComPtr;

const CLSID kTacemoClassId = {
    0x5b0d7c31, 0x92ae, 0x4f60, {0xa1, 0xd8, 0x3e, 0x47, 0xc9, 0xb2, 0xf0, 0x5a}};
const wchar_t kTacemoName[] = L"Velostra Tacemo";

namespace {

constexpr wchar_t kInputPinId[] = L"In";
constexpr DWORD kStateWaitMs = 50;
constexpr int kMaxPathLength = 32;

void FreeMediaTypeContents(AM_MEDIA_TYPE* type) {
  if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
  type->cbFormat = 0;
  type->pbFormat = nullptr;
  if (type->pUnk != nullptr) type->pUnk->Release();
  type->pUnk = nullptr;
}

std::wstring FilterName(IBaseFilter* filter) {
  FILTER_INFO info = {};
  if (FAILED(filter->QueryFilterInfo(&info))) return L"?";
  if (info.pGraph != nullptr) info.pGraph->Release();
  return info.achName;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  ComPtr<IBaseFilter> owner = info.pFilter;  // its own reference; drop the one info held
  if (info.pFilter != nullptr) info.pFilter->Release();
  return owner;
}

// The filter's first input pin that is connected, through which its data came.
ComPtr<IPin> ConnectedInput(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
        SUCCEEDED(pin->ConnectedTo(&peer))) {
      return pin;
    }
    pin.Reset();
  }
  return nullptr;
}

bool IsErrorEvent(long code) {
  switch (code) {
    case EC_ERRORABORT:
    case EC_ERRORABORTEX:
    case EC_USERABORT:
    case EC_STREAM_ERROR_STOPPED:
    case EC_STREAM_ERROR_STILLPLAYING:
    case EC_ERROR_STILLPLAYING:
    case EC_FILE_CLOSED:
      return true;
    default:
      return false;
  }
}

}  // namespace

GraphSession::~GraphSession() { Close(); }

PlayStatus GraphSession::CreateGraph() {
  HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
  if (SUCCEEDED(hr)) hr = graph.As(&control);
  if (SUCCEEDED(hr)) hr = graph.As(&events);
  if (SUCCEEDED(hr)) hr = graph.As(&seeking);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"cannot create the filter graph manager (" +
                                                    DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

PlayStatus GraphSession::CreateFromModule(const std::wstring& modulePath, IBaseFilter** filter) {
  const std::wstring where = L"the module " + modulePath;
  if (GetFileAttributesW(modulePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, where + L" does not exist");
  }
  // Full path: a bare name would make the loader search the system directories.
  wchar_t fullPath[MAX_PATH];
  const DWORD length = GetFullPathNameW(modulePath.c_str(), MAX_PATH, fullPath, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, where + L" has no usable full path");
  }
  module = LoadLibraryExW(fullPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable,
                            where + L" does not load (" +
                                DescribeResult(HRESULT_FROM_WIN32(GetLastError())) +
                                L"); is it a DLL of this architecture?");
  }
  using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable,
                            where + L" is not a COM server (no DllGetClassObject)");
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(kTacemoClassId, IID_IClassFactory, &factory);
  if (FAILED(hr)) {
    return PlayStatus::Fail(
        ExitCode::kModuleUnusable,
        where + L" does not provide Velostra Tacemo (" + DescribeResult(hr) + L")");
  }
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, where + L" cannot create Velostra Tacemo (" +
                                                           DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

PlayStatus GraphSession::AddRenderer(const std::wstring& modulePath) {
  if (!modulePath.empty()) {
    PlayStatus status = CreateFromModule(modulePath, &renderer);
    if (!status.Ok()) return status;
  } else {
    const HRESULT hr =
        CoCreateInstance(kTacemoClassId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer));
    if (hr == REGDB_E_CLASSNOTREG) {
      return PlayStatus::Fail(ExitCode::kModuleUnusable,
                              L"Velostra Tacemo is not registered: run regsvr32 Tacemo.ax, or "
                              L"pass --module PATH to load an unregistered copy");
    }
    if (FAILED(hr)) {
      std::wstring registered = RegisteredModulePath();
      if (registered.empty()) registered = L"?";
      return PlayStatus::Fail(ExitCode::kModuleUnusable,
                              L"Velostra Tacemo is registered (" + registered +
                                  L") but cannot be created (" + DescribeResult(hr) + L")");
    }
  }
  const HRESULT hr = graph->AddFilter(renderer.Get(), kTacemoName);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph does not take Velostra Tacemo (" +
                                                    DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

PlayStatus GraphSession::Render(const std::wstring& file, GraphFacts* facts) {
  const HRESULT hr = graph->RenderFile(file.c_str(), nullptr);
  facts->renderResult = hr;
  if (SUCCEEDED(hr)) return PlayStatus::Success();
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return PlayStatus::Fail(ExitCode::kFileNotFound,
                            L"file not found: " + file + L" (" + DescribeResult(hr) + L")");
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
      hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) {
    return PlayStatus::Fail(ExitCode::kFileNotFound,
                            L"cannot open " + file + L" (" + DescribeResult(hr) + L")");
  }
  return PlayStatus::Fail(ExitCode::kNoAudioPath,
                          L"no PCM audio path from " + file +
                              L" to Velostra Tacemo: the platform cannot decode it to PCM, or "
                              L"it has no audio stream (" +
                              DescribeResult(hr) + L")");
}

PlayStatus GraphSession::Inspect(GraphFacts* facts) {
  ComPtr<IEnumFilters> filters;
  if (SUCCEEDED(graph->EnumFilters(&filters))) {
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
      FilterFacts entry{FilterName(filter.Get()), GUID_NULL};
      filter->GetClassID(&entry.classId);
      facts->filters.push_back(entry);
      filter.Reset();
    }
  }

  ComPtr<IPin> input;
  HRESULT hr = renderer->FindPin(kInputPinId, &input);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure,
                            L"Velostra Tacemo has no pin \"In\" (" + DescribeResult(hr) + L")");
  }
  ComPtr<IPin> upstream;
  if (FAILED(input->ConnectedTo(&upstream))) {
    return PlayStatus::Fail(ExitCode::kNoAudioPath,
                            L"the graph was built, but no audio stream reaches Velostra Tacemo "
                            L"(the file has no audio, or none that decodes to PCM)");
  }

  AM_MEDIA_TYPE type = {};
  hr = input->ConnectionMediaType(&type);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure,
                            L"cannot read the connected media type (" + DescribeResult(hr) + L")");
  }
  ConnectedType& connected = facts->mediaType;
  connected.majorType = type.majortype;
  connected.subType = type.subtype;
  connected.formatType = type.formattype;
  if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMAT) + 2) {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    connected.hasWaveFormat = true;
    connected.formatTag = wave->wFormatTag;
    connected.channels = wave->nChannels;
    connected.samplesPerSec = wave->nSamplesPerSec;
    connected.avgBytesPerSec = wave->nAvgBytesPerSec;
    connected.blockAlign = wave->nBlockAlign;
    connected.bitsPerSample = wave->wBitsPerSample;
  }
  FreeMediaTypeContents(&type);

  // Walk upstream from the renderer; the bound stops a graph that loops.
  facts->audioPath.push_back(FilterName(renderer.Get()));
  ComPtr<IPin> output = upstream;
  for (int step = 0; output && step < kMaxPathLength; ++step) {
    ComPtr<IBaseFilter> owner = OwnerOf(output.Get());
    if (!owner) break;
    facts->audioPath.insert(facts->audioPath.begin(), FilterName(owner.Get()));
    ComPtr<IPin> ownerInput = ConnectedInput(owner.Get());
    output.Reset();
    if (ownerInput) ownerInput->ConnectedTo(&output);
  }

  hr = seeking->GetDuration(&facts->duration);
  if (FAILED(hr)) facts->duration = 0;
  return PlayStatus::Success();
}

PlayStatus GraphSession::Seek(const PlayPlan& plan) {
  if (!plan.seek) return PlayStatus::Success();
  LONGLONG start = plan.start;
  LONGLONG stop = plan.stop;
  // No stop for media without a duration: it ends where the source ends.
  const HRESULT hr =
      seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                            stop > 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph cannot seek to " +
                                                    FormatSeconds(ToSeconds(plan.start)) + L" .. " +
                                                    FormatSeconds(ToSeconds(plan.stop)) + L" (" +
                                                    DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

PlayStatus GraphSession::Prepare(const PlayPlan& plan) {
  PlayStatus status = Seek(plan);
  if (!status.Ok()) return status;
  if (plan.rate != 1.0) {
    const HRESULT hr = seeking->SetRate(plan.rate);
    if (FAILED(hr)) {
      wchar_t rate[32];
      swprintf(rate, sizeof(rate) / sizeof(rate[0]), L"%g", plan.rate);
      return PlayStatus::Fail(ExitCode::kFailure, std::wstring(L"the upstream filter does not "
                                                               L"support rate ") +
                                                      rate + L" (" + DescribeResult(hr) + L")");
    }
    if (FAILED(seeking->GetRate(&reportedRate))) reportedRate = plan.rate;
  }
  return PlayStatus::Success();
}

REFERENCE_TIME GraphSession::CurrentPosition(REFERENCE_TIME fallback) {
  LONGLONG position = 0;
  return SUCCEEDED(seeking->GetCurrentPosition(&position)) ? position : fallback;
}

void GraphSession::WaitForEvent(DWORD timeoutMs) {
  OAEVENT eventHandle = 0;
  HANDLE handles[1] = {};
  DWORD count = 0;
  if (SUCCEEDED(events->GetEventHandle(&eventHandle)) && eventHandle != 0) {
    handles[0] = reinterpret_cast<HANDLE>(eventHandle);
    count = 1;
  }
  const double until = stopwatch->Seconds() + timeoutMs / 1000.0;
  for (;;) {
    const double left = until - stopwatch->Seconds();
    if (left <= 0) return;
    const DWORD result = MsgWaitForMultipleObjects(
        count, handles, FALSE, static_cast<DWORD>(std::ceil(left * 1000)), QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + count) return;  // the event, the time-out or a failure
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

PlayStatus GraphSession::DrainEvents(PlayRecord* record, bool* completed) {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  PlayStatus status = PlayStatus::Success();
  while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    record->events.push_back({code, param1, stopwatch->Seconds()});
    const bool isError = IsErrorEvent(code);
    std::wstring detail;
    if (isError && code != EC_USERABORT && code != EC_FILE_CLOSED) {
      detail = L" (" + DescribeResult(static_cast<HRESULT>(param1)) + L")";
    }
    events->FreeEventParams(code, param1, param2);
    if (code == EC_COMPLETE) *completed = true;
    if (isError && status.Ok()) {
      status = PlayStatus::Fail(ExitCode::kErrorEvent,
                                std::wstring(EventName(code)) + L" from the graph" + detail);
    }
  }
  return status;
}

PlayStatus GraphSession::PauseAndHold(const PlayPlan& plan, PlayObserver* observer,
                                      PlayRecord* record, bool* completed) {
  PauseRecord& pause = record->pause;
  pause.requestedAt = *plan.pauseAt;
  const double began = stopwatch->Seconds();
  HRESULT hr = control->Pause();
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure,
                            L"the graph does not pause (" + DescribeResult(hr) + L")");
  }
  // A pause completes once the renderer holds a sample again.
  OAFilterState state = State_Stopped;
  for (;;) {
    hr = control->GetState(kStateWaitMs, &state);
    if (hr == S_OK) break;
    if (hr != VFW_S_STATE_INTERMEDIATE) {
      return PlayStatus::Fail(ExitCode::kFailure,
                              L"the pause does not complete (" + DescribeResult(hr) + L")");
    }
    if (plan.deadlineSeconds && stopwatch->Seconds() >= *plan.deadlineSeconds) {
      return PlayStatus::Fail(ExitCode::kTimeout, L"timed out waiting for the pause to complete");
    }
  }
  pause.completeMs = (stopwatch->Seconds() - began) * 1000;
  pause.positionBefore = CurrentPosition(0);

  const double resumeAt = began + plan.pauseSeconds;
  for (;;) {
    const double now = stopwatch->Seconds();
    if (now >= resumeAt) break;
    if (plan.deadlineSeconds && now >= *plan.deadlineSeconds) {
      return PlayStatus::Fail(ExitCode::kTimeout, L"timed out while paused");
    }
    WaitForEvent(static_cast<DWORD>(std::ceil((resumeAt - now) * 1000)));
    PlayStatus status = DrainEvents(record, completed);
    if (!status.Ok()) return status;
  }
  pause.positionAfter = CurrentPosition(pause.positionBefore);
  hr = control->Run();
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph does not run again after the pause (" +
                                                    DescribeResult(hr) + L")");
  }
  pause.pausedSeconds = stopwatch->Seconds() - began;
  pause.done = true;

  wchar_t line[160];
  swprintf(line, sizeof(line) / sizeof(line[0]),
           L"paused at %.3f s for %.3f s (completed in %.1f ms), position ",
           ToSeconds(pause.positionBefore), pause.pausedSeconds, pause.completeMs);
  observer->OnNote(line + (PositionHeld(pause)
                               ? std::wstring(L"held")
                               : L"moved to " + FormatSeconds(ToSeconds(pause.positionAfter))));
  return PlayStatus::Success();
}

PlayStatus GraphSession::Play(const PlayPlan& plan, PlayObserver* observer, PlayRecord* record) {
  const double runBegan = stopwatch->Seconds();
  record->runBeganSeconds = runBegan;
  const double passMediaSeconds = ToSeconds(plan.stop - plan.start) / plan.rate;
  PlayStatus status = PlayStatus::Success();
  REFERENCE_TIME duration = 0;
  seeking->GetDuration(&duration);

  for (int pass = 1; pass <= plan.loops && status.Ok(); ++pass) {
    if (pass > 1) {
      // Stop, seek back and run again: the same path as the first pass.
      control->Stop();
      running = false;
      PlayPlan again = plan;
      again.seek = true;
      status = Seek(again);
      if (!status.Ok()) break;
    }
    PassRecord passRecord;
    const double passBegan = stopwatch->Seconds();
    const HRESULT hr = control->Run();
    if (FAILED(hr)) {
      status = PlayStatus::Fail(ExitCode::kFailure,
                                L"the graph does not run (" + DescribeResult(hr) + L")");
      break;
    }
    running = true;
    bool completed = false;
    double nextProgress = passBegan;
    REFERENCE_TIME position = plan.start;
    while (status.Ok() && !completed) {
      status = DrainEvents(record, &completed);
      if (!status.Ok() || completed) break;
      const double now = stopwatch->Seconds();
      // The graph's position comes from its clock and runs past the stop
      // until EC_COMPLETE arrives.
      position = CurrentPosition(position);
      if (plan.stop > 0) position = std::min(position, plan.stop);
      if (plan.deadlineSeconds && now >= *plan.deadlineSeconds) {
        status = PlayStatus::Fail(ExitCode::kTimeout,
                                  L"timed out after " + FormatSeconds(now) + L" at position " +
                                      FormatSeconds(ToSeconds(position)) + L": no EC_COMPLETE");
        break;
      }
      if (pass == 1 && plan.pauseAt && !record->pause.done && position >= *plan.pauseAt) {
        status = PauseAndHold(plan, observer, record, &completed);
        continue;
      }
      if (now >= nextProgress) {
        observer->OnProgress(position, duration, now - runBegan, pass, plan.loops);
        nextProgress = now + observer->ProgressIntervalMs() / 1000.0;
      }
      // Wake for the next progress update, the pause point or the deadline,
      // whichever is first; an event wakes the wait at once.
      double wake = nextProgress;
      if (pass == 1 && plan.pauseAt && !record->pause.done) {
        wake = std::min(wake, now + ToSeconds(*plan.pauseAt - position) / plan.rate);
      }
      if (plan.deadlineSeconds) wake = std::min(wake, *plan.deadlineSeconds);
      WaitForEvent(static_cast<DWORD>(std::clamp((wake - now) * 1000, 1.0, 1000.0)));
    }
    passRecord.clockSeconds = stopwatch->Seconds() - passBegan;
    passRecord.completed = completed;
    passRecord.played =
        completed ? plan.stop - plan.start : std::max<REFERENCE_TIME>(0, position - plan.start);
    passRecord.expectedSeconds =
        passMediaSeconds + (pass == 1 && record->pause.done ? record->pause.pausedSeconds : 0);
    record->passes.push_back(passRecord);
    if (completed) {
      observer->OnProgress(plan.stop, duration, stopwatch->Seconds() - runBegan, pass, plan.loops);
    }
  }
  record->clockSeconds = stopwatch->Seconds() - runBegan;

  ComPtr<IQualProp> quality;
  int framesDrawn = 0;
  // IQualProp has no __uuidof in these headers.
  if (SUCCEEDED(renderer->QueryInterface(IID_IQualProp,
                                         reinterpret_cast<void**>(quality.GetAddressOf()))) &&
      SUCCEEDED(quality->get_FramesDrawn(&framesDrawn))) {
    record->samplesRendered = framesDrawn;
  }
  return status;
}

void GraphSession::Close() {
  if (control && running) control->Stop();
  running = false;
  renderer.Reset();
  seeking.Reset();
  events.Reset();
  control.Reset();
  graph.Reset();
  if (module == nullptr) return;
  // Free the module only once nothing of it is alive: a graph that kept a
  // reference would otherwise call into unloaded code.
  using CanUnloadFunction = HRESULT(STDAPICALLTYPE*)();
  const auto canUnload = reinterpret_cast<CanUnloadFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  if (canUnload != nullptr && canUnload() == S_OK) FreeLibrary(module);
  module = nullptr;
}

bool PositionHeld(const PauseRecord& pause) {
  // The graph derives a paused stream's position from its clock, so a held
  // position may still move by a tick or two.
  constexpr REFERENCE_TIME kTolerance = 10 * 10000;
  return std::llabs(pause.positionAfter - pause.positionBefore) <= kTolerance;
}

std::wstring RegisteredModulePath() {
  wchar_t classId[40];
  StringFromGUID2(kTacemoClassId, classId, 40);
  const std::wstring key = std::wstring(L"CLSID\\") + classId + L"\\InprocServer32";
  wchar_t path[MAX_PATH] = {};
  DWORD bytes = sizeof(path) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &bytes) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  return path;
}

const wchar_t* EventName(long code) {
  switch (code) {
    case EC_COMPLETE:
      return L"EC_COMPLETE";
    case EC_USERABORT:
      return L"EC_USERABORT";
    case EC_ERRORABORT:
      return L"EC_ERRORABORT";
    case EC_ERRORABORTEX:
      return L"EC_ERRORABORTEX";
    case EC_STREAM_ERROR_STOPPED:
      return L"EC_STREAM_ERROR_STOPPED";
    case EC_STREAM_ERROR_STILLPLAYING:
      return L"EC_STREAM_ERROR_STILLPLAYING";
    case EC_ERROR_STILLPLAYING:
      return L"EC_ERROR_STILLPLAYING";
    case EC_FILE_CLOSED:
      return L"EC_FILE_CLOSED";
    case EC_PAUSED:
      return L"EC_PAUSED";
    case EC_CLOCK_CHANGED:
      return L"EC_CLOCK_CHANGED";
    case EC_STARVATION:
      return L"EC_STARVATION";
    case EC_DISPLAY_CHANGED:
      return L"EC_DISPLAY_CHANGED";
    case EC_STATE_CHANGE:
      return L"EC_STATE_CHANGE";
    case EC_SEGMENT_STARTED:
      return L"EC_SEGMENT_STARTED";
    case EC_END_OF_SEGMENT:
      return L"EC_END_OF_SEGMENT";
    default:
      return nullptr;
  }
}

}  // namespace tacemo::play
