/*
 * Builds a DirectShow graph that takes a media file to one renderer per audio stream, plays it,
 * and judges from the renderers' own counters whether it played as planned. The order of calls is
 * CreateGraph, AddRenderer, Build, then Prepare and Play, with Close at the end. Build finds the
 * audio pins and RenderAudio connects them, filling the renderers list and the audio paths in
 * step, so that one index means the same stream in both and later in the play record. Play runs
 * the passes, and after each one ReadFigures adds the renderers' counters to that record.
 * JudgeRendered then compares the record with the plan and the facts, without touching the graph.
 */
#include "graph_session.h"

#include <amvideo.h>
#include <evcode.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <tuple>
#include <utility>

#include "media/media_type_record.h"
#include "object/result.h"
#include "play_time.h"
#include "tacemo/tacemo.h"

namespace tacemo::play {

using Microsoft::WRL::ComPtr;

// The first renderer carries this name as it stands; NextRenderer appends a number for further
// ones, so that the renderers can be told apart in the list of filters.
const wchar_t kTacemoName[] = L"Velostra Tacemo";

namespace {

constexpr wchar_t kInputPinId[] = L"In";
// How long one GetState call may block while a pause completes. PauseAndHold looks at the
// interruption and the deadline between two such calls, so this is also about how late it may
// notice them.
constexpr DWORD kStateWaitMs = 50;
// Bounds two walks: DescribePath going upstream filter by filter, and Build going downstream level
// by level. Either stops after this many steps instead of running on in a graph that never ends.
constexpr int kMaxPathLength = 32;
// Types of a byte stream pin handed to the mapper when looking for a parser.
constexpr size_t kMaxParserTypes = 8;
// A shortfall of rendered media below this never counts as ending early: the
// platform's sources may round the last sample.
constexpr double kEndedEarlyFloorSeconds = 0.5;

// QueryFilterInfo hands out a counted reference to the graph along with the name. It has to be
// released here even though it is not used, or the graph would outlive the session. A filter that
// gives no information is shown as a question mark.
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

// The filter's pins of one direction; connected ones only when asked.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION wanted, bool connected) {
  std::vector<ComPtr<IPin>> found;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return found;
  ComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    ComPtr<IPin> peer;
    // ConnectedTo fails on a pin that has no peer, so its success is compared with what the caller
    // asked for: with connected false, only pins that still have no peer are kept.
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted &&
        SUCCEEDED(pin->ConnectedTo(&peer)) == connected) {
      found.push_back(pin);
    }
    pin.Reset();
  }
  return found;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, bool connected) {
  std::vector<ComPtr<IPin>> pins = Pins(filter, wanted, connected);
  return pins.empty() ? nullptr : pins.front();
}

// Only pins without a peer are wanted: Build visits each filter to decide where its open outputs
// should go.
std::vector<ComPtr<IPin>> OutputPins(IBaseFilter* filter) {
  return Pins(filter, PINDIR_OUTPUT, false);
}

std::wstring PinName(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info))) return L"?";
  if (info.pFilter != nullptr) info.pFilter->Release();
  return info.achName;
}

// The major type of the first type the pin offers that says what it carries;
// GUID_NULL when it offers none.
GUID OfferedMajorType(IPin* pin, GUID* subType) {
  GUID major = GUID_NULL;
  *subType = GUID_NULL;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types))) return major;
  AM_MEDIA_TYPE* type = nullptr;
  // Types whose major type is GUID_NULL are passed over, and the loop ends at the first one that
  // names a major type. The subtype is taken from the same entry, so the two belong together. Each
  // type comes from the enumerator as an allocation the caller must free.
  while (major == GUID_NULL && types->Next(1, &type, nullptr) == S_OK) {
    major = type->majortype;
    *subType = type->subtype;
    DestroyTaskMediaType(type);
  }
  return major;
}

// "1 video, 1 text": what the file holds besides audio.
std::wstring StreamKinds(const GraphFacts& facts) {
  // A vector rather than a map, so that kinds appear in the order they were first met: video,
  // text, video gives "2 video, 1 text".
  std::vector<std::pair<const wchar_t*, int>> counts;
  for (const SkippedStreamFacts& skipped : facts.skipped) {
    const wchar_t* kind = StreamKindName(skipped.majorType);
    // Kinds are compared by pointer, not by text. That works because StreamKindName returns a
    // string literal from one return statement per kind, so equal kinds give the same pointer; a
    // name built at run time would be counted separately each time.
    auto found = std::find_if(counts.begin(), counts.end(),
                              [kind](const auto& entry) { return entry.first == kind; });
    if (found == counts.end()) {
      counts.push_back({kind, 1});
    } else {
      ++found->second;
    }
  }
  std::wstring text;
  for (const auto& [kind, count] : counts) {
    if (!text.empty()) text += L", ";
    text += std::to_wstring(count) + L" " + kind;
  }
  return text;
}

// The name the filter is registered under, as the graph builder names it.
std::wstring FriendlyName(IMoniker* moniker) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) return L"";
  // The property bag allocates the string inside the variant, so the name is copied out before
  // VariantClear frees it. A missing or non-string entry leaves the name empty, and ConnectParser
  // then adds the filter without one.
  VARIANT value;
  VariantInit(&value);
  std::wstring name;
  if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) {
    name = value.bstrVal;
  }
  VariantClear(&value);
  return name;
}

ConnectedType TypeFacts(const AM_MEDIA_TYPE& type) {
  ConnectedType facts;
  facts.majorType = type.majortype;
  facts.subType = type.subtype;
  facts.formatType = type.formattype;
  // WAVEFORMAT is 14 bytes, and the 2 more hold wBitsPerSample, so 16 bytes are enough for every
  // field read below. The cbSize member of WAVEFORMATEX lies beyond that, may be absent from a
  // plain PCM block, and must not be read under this check alone.
  if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMAT) + 2) {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    facts.hasWaveFormat = true;
    facts.formatTag = wave->wFormatTag;
    facts.channels = wave->nChannels;
    facts.samplesPerSec = wave->nSamplesPerSec;
    facts.avgBytesPerSec = wave->nAvgBytesPerSec;
    facts.blockAlign = wave->nBlockAlign;
    facts.bitsPerSample = wave->wBitsPerSample;
  }
  return facts;
}

ConnectedType ReadConnectedType(IPin* input) {
  AM_MEDIA_TYPE type = {};
  // An input that is not connected yields a default ConnectedType, whose hasWaveFormat tells
  // readers whether the wave fields were filled in.
  if (FAILED(input->ConnectionMediaType(&type))) return ConnectedType();
  const ConnectedType connected = TypeFacts(type);
  // The structure is on the stack but its format block was allocated by the pin, so only the
  // contents are released, after TypeFacts has copied the values it needs.
  ReleaseMediaTypeContents(&type);
  return connected;
}

std::wstring PinId(IPin* pin) {
  LPWSTR id = nullptr;
  // QueryId allocates the string with the COM task allocator and passes ownership to the caller,
  // hence the copy and the CoTaskMemFree below.
  if (FAILED(pin->QueryId(&id)) || id == nullptr) return L"";
  std::wstring text = id;
  CoTaskMemFree(id);
  return text;
}

// A splitter's pin seeks its own stream, so its duration is that stream's
// length, which may be shorter than the file's.
std::optional<REFERENCE_TIME> StreamLength(IPin* pin) {
  ComPtr<IMediaSeeking> pinSeeking;
  if (FAILED(pin->QueryInterface(IID_PPV_ARGS(&pinSeeking)))) return std::nullopt;
  GUID format = TIME_FORMAT_MEDIA_TIME;
  // A pin that counts in frames, bytes or samples would give a duration in that unit, which must
  // not be mixed with times in 100 ns units. A pin that cannot tell its format is taken to use
  // media time.
  if (SUCCEEDED(pinSeeking->GetTimeFormat(&format)) && format != TIME_FORMAT_MEDIA_TIME) {
    return std::nullopt;
  }
  LONGLONG duration = 0;
  // A zero or negative duration counts as unknown, so later code falls back to the file's range
  // instead of expecting nothing from this stream.
  if (FAILED(pinSeeking->GetDuration(&duration)) || duration <= 0) return std::nullopt;
  return duration;
}

// Gathers what the file says of the stream and what the pin is called. Only the first media type
// offered is looked at, and its format block is copied whole because the type is destroyed before
// returning. The result feeds the sorting in Build and the length check in JudgeRendered.
StreamIdentity IdentifyStream(IPin* pin) {
  StreamIdentity identity;
  identity.pinName = PinName(pin);
  identity.pinId = PinId(pin);
  ComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* type = nullptr;
  if (SUCCEEDED(pin->EnumMediaTypes(&types)) && types->Next(1, &type, nullptr) == S_OK) {
    identity.offered = TypeFacts(*type);
    if (type->pbFormat != nullptr) {
      identity.formatBlock.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    }
    DestroyTaskMediaType(type);
  }
  identity.length = StreamLength(pin);
  return identity;
}

// Pin ids compared as a person reads them: "Stream 10" after "Stream 9".
bool NaturalLess(const std::wstring& a, const std::wstring& b) {
  // Equal characters are stepped over in both strings until a run of digits starts in both. For
  // "Stream 10" and "Stream 9" the runs are "10" and "9"; two digits against one means the larger
  // number, so "Stream 9" sorts first. Comparing runs by length and then by text needs no
  // conversion, so a long run cannot overflow.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (iswdigit(a[i]) && iswdigit(b[j])) {
      size_t endA = i, endB = j;
      while (endA < a.size() && iswdigit(a[endA])) ++endA;
      while (endB < b.size() && iswdigit(b[endB])) ++endB;
      std::wstring digitsA = a.substr(i, endA - i), digitsB = b.substr(j, endB - j);
      // Leading zeros are dropped so that "007" and "7" compare equal. For a run of zeros only,
      // find_first_not_of returns npos, and the minimum turns that into erasing the whole run; the
      // empty string left over is shorter than any other number and so sorts as zero.
      digitsA.erase(0, std::min(digitsA.find_first_not_of(L'0'), digitsA.size()));
      digitsB.erase(0, std::min(digitsB.find_first_not_of(L'0'), digitsB.size()));
      if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size();
      if (digitsA != digitsB) return digitsA < digitsB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // Everything compared so far was equal, so the string with less left over comes first: "Stream"
  // before "Stream 1". When nothing is left of either the result is false, as a strict ordering
  // needs for equal items.
  return a.size() - i < b.size() - j;
}

// The connected type and the filters from the source to the renderer, walked
// upstream from its input; the bound stops a graph that loops.
void DescribePath(IBaseFilter* renderer, IPin* input, AudioPathFacts* path) {
  path->mediaType = ReadConnectedType(input);
  path->filters.push_back(FilterName(renderer));
  ComPtr<IPin> output;
  input->ConnectedTo(&output);
  for (int step = 0; output && step < kMaxPathLength; ++step) {
    ComPtr<IBaseFilter> owner = OwnerOf(output.Get());
    if (!owner) break;
    // Each owner goes to the front of the list, because the walk runs from the renderer back to
    // the source while readers expect source first and renderer last.
    path->filters.insert(path->filters.begin(), FilterName(owner.Get()));
    // Follows the first connected input only, so for a filter with several inputs one branch is
    // described. A source has no connected input, which leaves output empty and ends the loop.
    ComPtr<IPin> ownerInput = FirstPin(owner.Get(), PINDIR_INPUT, true);
    output.Reset();
    if (ownerInput) ownerInput->ConnectedTo(&output);
  }
}

// Counts add up over passes; the lateness percentiles cannot, so the worst
// pass's stand.
void AddStats(TACEMO_RENDERER_STATS* total, const TACEMO_RENDERER_STATS& pass) {
  // A total that no pass was added to yet has size 0. This is read before size is overwritten
  // below, since it decides whether firstStartTime is taken: the start stays that of the first
  // pass, while lastStopTime moves on to that of the latest.
  const bool first = total->size == 0;
  total->size = pass.size;
  total->samplesReceived += pass.samplesReceived;
  total->samplesRendered += pass.samplesRendered;
  total->samplesDropped += pass.samplesDropped;
  total->bytesConsumed += pass.bytesConsumed;
  total->mediaTimeCovered += pass.mediaTimeCovered;
  if (first) total->firstStartTime = pass.firstStartTime;
  total->lastStopTime = pass.lastStopTime;
  total->lateSamples += pass.lateSamples;
  total->latenessP50 = std::max(total->latenessP50, pass.latenessP50);
  total->latenessP99 = std::max(total->latenessP99, pass.latenessP99);
  total->latenessMax = std::max(total->latenessMax, pass.latenessMax);
  total->lateArrivals += pass.lateArrivals;
  total->lateArrivalTotal += pass.lateArrivalTotal;
  total->gaps += pass.gaps;
  total->gapTotal += pass.gapTotal;
  total->overlaps += pass.overlaps;
  total->overlapTotal += pass.overlapTotal;
  total->discontinuities += pass.discontinuities;
  total->mediaTypeChanges += pass.mediaTypeChanges;
  total->completeCount += pass.completeCount;
  total->completeDelay = std::max(total->completeDelay, pass.completeDelay);
  // The structure's size says how many of its fields are filled in, and this one is at a position
  // that a shorter structure does not reach. It is added only if the pass's size covers it.
  if (HasUnscheduled(pass)) total->samplesUnscheduled += pass.samplesUnscheduled;
}

// The events that end a run as failed. DrainEvents builds its message from EventName without
// testing for null, so a code added here needs a name there too.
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

// Close may have been called already; it then finds nothing left to release.
GraphSession::~GraphSession() { Close(); }

PlayStatus GraphSession::CreateGraph() {
  // Control, events and seeking are further interfaces of the same graph object. The other methods
  // use them without a null check, so this has to succeed before anything else is called.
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

PlayStatus GraphSession::LoadModule(const std::wstring& modulePath) {
  const std::wstring where = L"the module " + modulePath;
  if (GetFileAttributesW(modulePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, where + L" does not exist");
  }
  // Full path: a bare name would make the loader search the system directories.
  wchar_t fullPath[MAX_PATH];
  const DWORD length = GetFullPathNameW(modulePath.c_str(), MAX_PATH, fullPath, nullptr);
  // GetFullPathNameW returns 0 on failure, and the size it would need when the buffer is too
  // small. Only a value below MAX_PATH means that fullPath was filled in.
  if (length == 0 || length >= MAX_PATH) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, where + L" has no usable full path");
  }
  // With this flag and a full path, the loader looks for the module's own dependencies in the
  // module's directory rather than in that of this program. The handle stays in the member even if
  // a later step fails, and Close releases it.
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
  // Asks the DLL itself for its class factory, so the registry plays no part and the copy at this
  // path is the one used, even when another one is registered.
  const HRESULT hr = getClassObject(CLSID_VelostraTacemo, IID_IClassFactory, &moduleFactory);
  if (FAILED(hr)) {
    return PlayStatus::Fail(
        ExitCode::kModuleUnusable,
        where + L" does not provide Velostra Tacemo (" + DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

HRESULT GraphSession::CreateRendererInstance(IBaseFilter** filter) {
  // Whether a module was loaded decides where every renderer of the session comes from. The first
  // and all further ones take this same path, so they cannot come from different copies.
  if (moduleFactory) {
    return moduleFactory->CreateInstance(nullptr, IID_IBaseFilter,
                                         reinterpret_cast<void**>(filter));
  }
  return CoCreateInstance(CLSID_VelostraTacemo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(filter));
}

// Creates the first renderer and puts it into the graph before any file is opened, so an unusable
// module is reported as such and not as a problem of the file. The graph must exist already. The
// renderer waits in firstRenderer until NextRenderer hands it to a stream.
PlayStatus GraphSession::AddRenderer(const std::wstring& modulePath) {
  if (!modulePath.empty()) {
    PlayStatus status = LoadModule(modulePath);
    if (!status.Ok()) return status;
  }
  HRESULT hr = CreateRendererInstance(&firstRenderer);
  if (FAILED(hr) && moduleFactory) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, L"the module " + modulePath +
                                                           L" cannot create Velostra Tacemo (" +
                                                           DescribeResult(hr) + L")");
  }
  // Reached only without a module path, as the case above returns first. Not being registered has
  // its own remedy, so it is kept apart from being registered but failing to start, which is
  // reported below with the registered path.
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
  hr = graph->AddFilter(firstRenderer.Get(), kTacemoName);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph does not take Velostra Tacemo (" +
                                                    DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

HRESULT GraphSession::NextRenderer(IBaseFilter** filter) {
  // The first call passes on the renderer AddRenderer made; Detach moves its reference to the
  // caller and empties the member, so the next call creates a new one. In both cases the filter is
  // already in the graph on return, and a caller that cannot connect it must remove it.
  if (firstRenderer) {
    *filter = firstRenderer.Detach();
    return S_OK;
  }
  ComPtr<IBaseFilter> created;
  RETURN_IF_FAILED(CreateRendererInstance(&created));
  wchar_t name[64];
  swprintf(name, sizeof(name) / sizeof(name[0]), L"%ls %d", kTacemoName, ++instances);
  RETURN_IF_FAILED(graph->AddFilter(created.Get(), name));
  *filter = created.Detach();
  return S_OK;
}

// Returns a parser that is already in the graph and connected to the pin, or null. The refusal is
// written only when a parser was tried and would not connect; with several of them the last one's
// text stands. An untouched refusal therefore tells Build that nothing suitable was found.
ComPtr<IBaseFilter> GraphSession::ConnectParser(IPin* pin, std::wstring* refusal) {
  std::vector<GUID> pairs;  // major and sub types, as the mapper takes them
  ComPtr<IEnumMediaTypes> types;
  if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
    AM_MEDIA_TYPE* type = nullptr;
    // The mapper takes types as pairs of GUIDs in one flat array, so 8 types fill 16 entries. The
    // length passed to it below is the number of pairs, half the size of the array.
    while (pairs.size() < 2 * kMaxParserTypes && types->Next(1, &type, nullptr) == S_OK) {
      pairs.push_back(type->majortype);
      pairs.push_back(type->subtype);
      DestroyTaskMediaType(type);
    }
  }
  if (pairs.empty()) return nullptr;
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&mapper)))) {
    return nullptr;
  }
  // The merit bound leaves out filters registered as not to be used automatically, and the two
  // TRUE arguments demand an input and an output pin. A call that succeeds but gives no enumerator
  // is treated like one that found nothing.
  ComPtr<IEnumMoniker> monikers;
  // A parser has outputs; renderers and sinks are left out.
  if (FAILED(mapper->EnumMatchingFilters(
          &monikers, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, static_cast<DWORD>(pairs.size() / 2),
          pairs.data(), nullptr, nullptr, FALSE, TRUE, 0, nullptr, nullptr, nullptr)) ||
      !monikers) {
    return nullptr;
  }
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    ComPtr<IBaseFilter> parser;
    // Both the filter and its name come from the moniker, so both are read before it is released.
    // A filter that cannot be created is passed over and the next candidate tried.
    const HRESULT bound = moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&parser));
    const std::wstring name = FriendlyName(moniker.Get());
    moniker.Reset();
    if (FAILED(bound)) continue;
    CLSID classId = GUID_NULL;
    parser->GetClassID(&classId);
    // The renderer itself must not be taken for a parser, however it is registered.
    if (classId == CLSID_VelostraTacemo) continue;
    if (FAILED(graph->AddFilter(parser.Get(), name.empty() ? nullptr : name.c_str()))) continue;
    ComPtr<IPin> input = FirstPin(parser.Get(), PINDIR_INPUT, false);
    // A direct connection, so the graph inserts no filters in between: this either joins the pin
    // to this very parser or fails. Intelligent connection is left to RenderAudio, where a decoder
    // is wanted.
    const HRESULT connected =
        input ? graph->ConnectDirect(pin, input.Get(), nullptr) : E_NOINTERFACE;
    if (SUCCEEDED(connected)) return parser;
    // A parser that did not connect must leave the graph again, or it would remain as a stray
    // filter and turn up in the list Inspect makes.
    graph->RemoveFilter(parser.Get());
    // A parser that matched the bytes but refused them: GStreamer's refuse a
    // stream they find no decoder for, so it may be the codec, not the file.
    *refusal = L"the platform's parser for it (" + (name.empty() ? std::wstring(L"?") : name) +
               L") refused the connection (" + DescribeResult(connected) +
               L"): its audio may be in a format the platform has no decoder for";
  }
  return nullptr;
}

// Opens the file, searches its streams, numbers the audio ones from 1 and connects them. Facts are
// filled in even when the result is a failure, so the caller can still show which streams were
// found and why they were left. An onlyStream of 0 means every audio stream.
PlayStatus GraphSession::Build(const std::wstring& file, int onlyStream, GraphFacts* facts) {
  ComPtr<IBaseFilter> source;
  HRESULT hr = graph->AddSourceFilter(file.c_str(), L"Source", &source);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return PlayStatus::Fail(ExitCode::kFileNotFound,
                            L"file not found: " + file + L" (" + DescribeResult(hr) + L")");
  }
  // The file is there but cannot be read, perhaps because another program holds it. It shares the
  // exit code of a missing file but has its own wording.
  if (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
      hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) {
    return PlayStatus::Fail(ExitCode::kFileNotFound,
                            L"cannot open " + file + L" (" + DescribeResult(hr) + L")");
  }
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kNoAudioPath, L"no PCM audio path from " + file +
                                                        L": the platform has no source for it (" +
                                                        DescribeResult(hr) + L")");
  }

  // Breadth first from the source: a byte stream goes to a parser, whose
  // elementary streams are sorted into audio and the rest.
  std::vector<ComPtr<IPin>> audioPins;
  std::vector<ComPtr<IBaseFilter>> frontier{source};
  bool unparsed = false;
  std::wstring parserRefusal;
  // Each round handles the filters the previous one connected. A plain file takes one round for
  // the source and one for its parser; a container inside another takes more. The rounds end when
  // no new parser was added.
  for (int depth = 0; depth < kMaxPathLength && !frontier.empty(); ++depth) {
    std::vector<ComPtr<IBaseFilter>> next;
    for (const ComPtr<IBaseFilter>& filter : frontier) {
      for (const ComPtr<IPin>& pin : OutputPins(filter.Get())) {
        GUID subType = GUID_NULL;
        // The offered type decides what happens to a pin. Audio is kept for later, a byte stream
        // goes to a parser, and another known type is noted as skipped. A pin without a type goes
        // to ConnectParser only if it is the source's; on a parser's output it means that the
        // format is not understood.
        const GUID majorType = OfferedMajorType(pin.Get(), &subType);
        if (majorType == MEDIATYPE_Audio) {
          audioPins.push_back(pin);
        } else if (majorType == GUID_NULL && filter.Get() != source.Get()) {
          // A parser took the bytes but has no media type for what it found
          // (Wine's WAVE parser with IMA ADPCM): no decoder can follow.
          unparsed = true;
          parserRefusal = L"the platform's parser (" + FilterName(filter.Get()) +
                          L") took the file but offers its stream in no media type: the platform "
                          L"has no decoder for its format";
          facts->skipped.push_back(
              {0, PinName(pin.Get()), majorType, subType, parserRefusal, std::nullopt});
        } else if (majorType == MEDIATYPE_Stream || majorType == GUID_NULL) {
          std::wstring refusal;
          ComPtr<IBaseFilter> parser = ConnectParser(pin.Get(), &refusal);
          if (parser) {
            next.push_back(parser);
          } else {
            unparsed = true;
            if (!refusal.empty()) parserRefusal = refusal;
            facts->skipped.push_back(
                {0, PinName(pin.Get()), majorType, subType,
                 refusal.empty() ? L"no parser the platform registers takes it" : refusal,
                 std::nullopt});
          }
        } else {
          facts->skipped.push_back({0, PinName(pin.Get()), majorType, subType,
                                    L"not audio: left unconnected", std::nullopt});
        }
      }
    }
    frontier = std::move(next);
  }
  // The platform creates a splitter's pins as its parser finds the streams,
  // in an order that changes between runs; their ids follow the file's own
  // stream order, so the numbers users pass to --stream hold.
  std::vector<std::pair<StreamIdentity, ComPtr<IPin>>> identified;
  for (const ComPtr<IPin>& pin : audioPins) identified.push_back({IdentifyStream(pin.Get()), pin});
  // The sort compares what the file says of each stream, and pin names only among streams that are
  // alike in that. It is stable, so streams equal in everything keep the order in which they were
  // found.
  std::stable_sort(identified.begin(), identified.end(),
                   [](const auto& a, const auto& b) { return StreamOrderLess(a.first, b.first); });
  for (auto& [identity, pin] : identified) {
    for (const auto& other : identified) {
      // Marks streams that nothing in the file distinguishes, whose numbers rest on pin names
      // alone. Addresses are compared so that a stream is not matched with itself. Setting the
      // mark during the loop is harmless, because SameInFile does not look at it.
      if (&other.first != &identity && SameInFile(other.first, identity)) identity.alike = true;
    }
  }
  // Counts every audio stream found, including those that later turn out to have no decoder, so
  // that the numbers do not depend on which decoders are installed.
  facts->audioStreams = static_cast<int>(audioPins.size());
  if (!facts->skipped.empty()) facts->renderResult = VFW_S_PARTIAL_RENDER;

  // From the most specific reason to the least: a parser that refused or gave no type, then a byte
  // stream nobody parses, and last a file that was understood but holds no audio.
  if (audioPins.empty()) {
    if (unparsed && !parserRefusal.empty()) {
      return PlayStatus::Fail(ExitCode::kNoAudioPath, L"no PCM audio path from " + file +
                                                          L" to Velostra Tacemo: " + parserRefusal);
    }
    if (unparsed) {
      return PlayStatus::Fail(ExitCode::kNoAudioPath,
                              L"no PCM audio path from " + file +
                                  L" to Velostra Tacemo: the platform cannot parse it (no parser "
                                  L"it registers matches its format)");
    }
    const size_t others = facts->skipped.size();
    return PlayStatus::Fail(ExitCode::kNoAudioPath,
                            L"no audio stream in " + file + L": it has " + std::to_wstring(others) +
                                L" other stream" + (others == 1 ? L"" : L"s") + L" (" +
                                StreamKinds(*facts) + L") and nothing to play");
  }
  // Streams count from 1, so with two audio streams 2 is accepted and 3 is a usage error. This is
  // tested only after the search, since the number of streams is not known earlier.
  if (onlyStream > facts->audioStreams) {
    return PlayStatus::Fail(ExitCode::kUsage,
                            L"--stream " + std::to_wstring(onlyStream) + L": the file has " +
                                std::to_wstring(facts->audioStreams) + L" audio stream" +
                                (facts->audioStreams == 1 ? L"" : L"s"));
  }
  return RenderAudio(identified, onlyStream, facts);
}

// Connects each chosen stream to a renderer of its own. A stream the platform cannot decode is
// noted as skipped and the others go on; only a renderer that cannot be created, or no stream
// connecting at all, makes the whole build fail.
PlayStatus GraphSession::RenderAudio(
    const std::vector<std::pair<StreamIdentity, ComPtr<IPin>>>& pins, int onlyStream,
    GraphFacts* facts) {
  HRESULT lastFailure = S_OK;
  for (size_t i = 0; i < pins.size(); ++i) {
    // The position in the sorted list plus one is the number users see. It is kept with the path
    // because skipped streams make the index of a path differ from it: if stream 1 fails, stream 2
    // becomes path 0.
    const int stream = static_cast<int>(i) + 1;
    const StreamIdentity& identity = pins[i].first;
    IPin* pin = pins[i].second.Get();
    GUID subType = GUID_NULL;
    // Read before the connection is tried, so the skipped entry can name the type whether the
    // stream was not chosen or failed to connect.
    const GUID majorType = OfferedMajorType(pin, &subType);
    if (onlyStream != 0 && stream != onlyStream) {
      facts->skipped.push_back(
          {stream, PinName(pin), majorType, subType, L"not chosen by --stream", identity});
      facts->renderResult = VFW_S_PARTIAL_RENDER;
      continue;
    }
    ComPtr<IBaseFilter> renderer;
    HRESULT hr = NextRenderer(&renderer);
    if (FAILED(hr)) {
      return PlayStatus::Fail(ExitCode::kFailure, L"cannot add Velostra Tacemo for audio stream " +
                                                      std::to_wstring(stream) + L" (" +
                                                      DescribeResult(hr) + L")");
    }
    ComPtr<IPin> input = FirstPin(renderer.Get(), PINDIR_INPUT, false);
    // Intelligent connection: the graph inserts the decoder the stream needs.
    hr = input ? graph->Connect(pin, input.Get()) : E_NOINTERFACE;
    if (FAILED(hr)) {
      lastFailure = hr;
      // Takes the unused renderer out of the graph, so that only renderers with a stream take part
      // in playback. The next stream gets a new one from NextRenderer.
      graph->RemoveFilter(renderer.Get());
      facts->skipped.push_back(
          {stream, PinName(pin), majorType, subType,
           L"the platform cannot decode it to PCM (" + DescribeResult(hr) + L")", identity});
      facts->renderResult = VFW_S_PARTIAL_RENDER;
      continue;
    }
    AudioPathFacts path;
    path.stream = stream;
    path.pin = PinName(pin);
    path.identity = identity;
    DescribePath(renderer.Get(), input.Get(), &path);
    // The path and its renderer are appended together and nowhere else. ReadFigures indexes by
    // renderer and JudgeRendered looks up the path with that same index, so the two lists must
    // stay the same length and in the same order.
    facts->audioPaths.push_back(path);
    renderers.push_back(renderer);
  }
  if (facts->audioPaths.empty()) {
    return PlayStatus::Fail(ExitCode::kNoAudioPath,
                            L"no PCM audio path to Velostra Tacemo: the platform parsed the file "
                            L"but has no decoder from its audio to PCM (" +
                                DescribeResult(lastFailure) + L")");
  }
  return PlayStatus::Success();
}

// Lists the filters as they stand now, decoders included, so it is useful only after Build has
// connected everything. It clears the list first and may be called again.
void GraphSession::Inspect(GraphFacts* facts) {
  facts->filters.clear();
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
  // A duration of 0 stands for unknown.
  if (FAILED(seeking->GetDuration(&facts->duration))) facts->duration = 0;
}

PlayStatus GraphSession::Seek(const PlayPlan& plan) {
  if (!plan.seek) return PlayStatus::Success();
  // SetPositions takes pointers to variables, so it gets copies and the plan stays as it was. Play
  // seeks with the same values before each further pass.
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

// Must come before Play: it stores whether the graph runs without a clock, which Run reads at each
// pass, and seeks to the start. At a rate of exactly 1.0 the graph is not asked at all, so a
// source that has no support for rates still plays.
PlayStatus GraphSession::Prepare(const PlayPlan& plan) {
  noClock = plan.fast;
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
    // The graph may report a rate other than the one requested. All expected durations are worked
    // out from the reported one, and the requested rate is used only if the graph cannot tell.
    if (FAILED(seeking->GetRate(&reportedRate))) reportedRate = plan.rate;
  }
  return PlayStatus::Success();
}

// The fallback is normally the last known position, so a failing query leaves the position
// standing instead of jumping to 0.
REFERENCE_TIME GraphSession::CurrentPosition(REFERENCE_TIME fallback) {
  LONGLONG position = 0;
  return SUCCEEDED(seeking->GetCurrentPosition(&position)) ? position : fallback;
}

REFERENCE_TIME GraphSession::RenderedPosition(const PlayPlan& plan, REFERENCE_TIME fallback) {
  std::optional<REFERENCE_TIME> furthest;
  for (const ComPtr<IBaseFilter>& renderer : renderers) {
    ComPtr<ITacemoRendererStats> statistics;
    TACEMO_RENDERER_STATS stats = {};
    stats.size = sizeof(stats);
    // A renderer without statistics is left out rather than counted as being at 0. Only if none of
    // them answers does the fallback apply.
    if (FAILED(renderer.As(&statistics)) || FAILED(statistics->GetStats(&stats))) continue;
    // Sample times count from the start of the segment the seek began.
    const REFERENCE_TIME at = plan.start + stats.lastStopTime;
    // With plan.start at 50,000,000 (5 s) and stop times of 20,000,000 and 18,000,000 on two
    // renderers, the result is 70,000,000, so 7 s.
    furthest = furthest ? std::max(*furthest, at) : at;
  }
  return furthest.value_or(fallback);
}

// Starts the graph in one of three ways: with no clock, so that samples are not held back to their
// due time; in the normal way; or, for the tests, with a start time in the past. Without a clock
// the late start has no effect, since nothing is ever due.
HRESULT GraphSession::Run() {
  if (noClock) {
    // Before every pass, so that each runs unclocked whatever clock the graph
    // manager may have chosen since.
    ComPtr<IMediaFilter> filter;
    RETURN_IF_FAILED(graph.As(&filter));
    RETURN_IF_FAILED(filter->SetSyncSource(nullptr));
    return control->Run();
  }
  if (testStartLate == 0) return control->Run();
  ComPtr<IMediaFilter> filter;
  ComPtr<IFilterGraph> filterGraph;
  RETURN_IF_FAILED(graph.As(&filter));
  RETURN_IF_FAILED(graph.As(&filterGraph));
  ComPtr<IReferenceClock> clock;
  RETURN_IF_FAILED(filter->GetSyncSource(&clock));
  // A graph picks its clock when it first runs, so before that there may be none. The default one
  // is set here because the start time below has to be read from the very clock the filters will
  // use.
  if (!clock) {
    RETURN_IF_FAILED(filterGraph->SetDefaultSyncSource());
    RETURN_IF_FAILED(filter->GetSyncSource(&clock));
  }
  if (!clock) return E_UNEXPECTED;
  REFERENCE_TIME now = 0;
  RETURN_IF_FAILED(clock->GetTime(&now));
  // If the clock shows 100,000,000 and testStartLate is 5,000,000, the stream starts at
  // 95,000,000, and the first samples are half a second late the moment the graph runs.
  return filter->Run(now - testStartLate);
}

bool GraphSession::Interrupted() const {
  // A wait of 0 ms only tests the event. WaitForEvent also waits on it and returns without saying
  // why, and this test then finds the reason. The event must therefore be a manual-reset one: an
  // auto-reset event would be cleared by the first wait and the interruption lost.
  return interruption != nullptr && WaitForSingleObject(interruption, 0) == WAIT_OBJECT_0;
}

PlayStatus GraphSession::InterruptedAt(const PlayPlan& plan, REFERENCE_TIME position) {
  return PlayStatus::Fail(ExitCode::kInterrupted, L"interrupted at " +
                                                      FormatSeconds(ToSeconds(position)) + L" of " +
                                                      FormatSeconds(ToSeconds(plan.stop)));
}

void GraphSession::WaitForEvent(DWORD timeoutMs) {
  OAEVENT eventHandle = 0;
  // Either handle may be missing, so count follows what is really there. With neither of them the
  // wait below still ends on messages and on the time-out.
  HANDLE handles[2] = {};
  DWORD count = 0;
  if (SUCCEEDED(events->GetEventHandle(&eventHandle)) && eventHandle != 0) {
    handles[count++] = reinterpret_cast<HANDLE>(eventHandle);
  }
  if (interruption != nullptr) handles[count++] = interruption;
  // The end of the wait is fixed once. Handling messages goes round the loop with only the time
  // left, so a steady flow of messages cannot prolong it.
  const double until = stopwatch->Seconds() + timeoutMs / 1000.0;
  for (;;) {
    const double left = until - stopwatch->Seconds();
    if (left <= 0) return;
    // Rounded up because a remainder below a millisecond would become a wait of 0 and the loop
    // would spin: 0.4 ms left waits 1 ms.
    const DWORD result = MsgWaitForMultipleObjects(
        count, handles, FALSE, static_cast<DWORD>(std::ceil(left * 1000)), QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + count) return;  // the event, the time-out or a failure
    MSG message;
    // Takes every message that is queued. MsgWaitForMultipleObjects wakes only for input that is
    // new since the queue was last looked at, so a message left behind could lie there until
    // another arrives.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// Empties the queue without waiting. completed is only ever set to true here, so the caller must
// start it as false, and a completion seen during a pause is not lost. The first error becomes the
// result, but later events are still recorded and their parameters freed.
PlayStatus GraphSession::DrainEvents(PlayRecord* record, bool* completed) {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  PlayStatus status = PlayStatus::Success();
  while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    record->events.push_back({code, param1, stopwatch->Seconds()});
    const bool isError = IsErrorEvent(code);
    std::wstring detail;
    // For the other error events the first parameter is the HRESULT that caused them. A user abort
    // and a closed file carry none, so no reason is added to their message.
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

// Pauses the graph, holds it for the planned time and runs it again, measuring how long the pause
// took to complete and whether the position stayed put. plan.pauseAt must be set, as Play checks
// before calling. completed is passed through because an EC_COMPLETE may arrive while the graph is
// held.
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
    // S_OK means that every filter has reached the state, and the intermediate code that some are
    // still on their way. Any other answer, even one that is formally a success, means the pause
    // will not be reached.
    if (hr != VFW_S_STATE_INTERMEDIATE) {
      return PlayStatus::Fail(ExitCode::kFailure,
                              L"the pause does not complete (" + DescribeResult(hr) + L")");
    }
    if (Interrupted()) return InterruptedAt(plan, CurrentPosition(*plan.pauseAt));
    if (plan.deadlineSeconds && stopwatch->Seconds() >= *plan.deadlineSeconds) {
      return PlayStatus::Fail(ExitCode::kTimeout, L"timed out waiting for the pause to complete");
    }
  }
  pause.completeMs = (stopwatch->Seconds() - began) * 1000;
  pause.positionBefore = CurrentPosition(0);

  // Counted from the request and not from its completion: with a 2 s pause that took 0.3 s to
  // complete, 1.7 s remain. If completing took longer than the planned pause, the loop below is
  // left at once.
  const double resumeAt = began + plan.pauseSeconds;
  Progress progress;
  progress.position = pause.positionBefore;
  progress.duration = plan.duration;
  progress.passes = plan.loops;
  progress.paused = true;
  for (;;) {
    const double now = stopwatch->Seconds();
    if (now >= resumeAt) break;
    if (Interrupted()) return InterruptedAt(plan, pause.positionBefore);
    if (plan.deadlineSeconds && now >= *plan.deadlineSeconds) {
      return PlayStatus::Fail(ExitCode::kTimeout, L"timed out while paused");
    }
    // The bar keeps moving its clock and says that the graph is paused.
    progress.elapsedSeconds = now - record->runBeganSeconds;
    observer->OnProgress(progress);
    // Sleeps until the next progress update or the end of the pause, whichever is nearer. An event
    // or the interruption ends the sleep early, and the loop then looks at everything again.
    const double wake = std::min(resumeAt, now + observer->ProgressIntervalMs() / 1000.0);
    WaitForEvent(static_cast<DWORD>(std::ceil((wake - now) * 1000)));
    PlayStatus status = DrainEvents(record, completed);
    if (!status.Ok()) return status;
  }
  pause.positionAfter = CurrentPosition(pause.positionBefore);
  // Resumes through the graph's own control and not through the method Run, which would apply the
  // late start of the tests a second time.
  hr = control->Run();
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph does not run again after the pause (" +
                                                    DescribeResult(hr) + L")");
  }
  // Includes the time the pause took to complete, since the pass was held up for all of it; Play
  // adds this to the seconds it expects of the pass. The done flag then keeps Play from pausing
  // again.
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

// Runs the passes one after another. Each goes round a loop that takes events, reads the position,
// checks interruption and deadline, pauses if due, reports progress and then sleeps until
// something is due. An error, time-out or interruption ends the pass and with it the run, but what
// was played until then is still recorded.
PlayStatus GraphSession::Play(const PlayPlan& plan, PlayObserver* observer, PlayRecord* record) {
  const double runBegan = stopwatch->Seconds();
  record->runBeganSeconds = runBegan;
  // At the rate the graph runs at, which a source may not change when asked.
  const double passMediaSeconds = ToSeconds(plan.stop - plan.start) / reportedRate;
  PlayStatus status = PlayStatus::Success();
  Progress progress;
  progress.duration = plan.duration;
  progress.passes = plan.loops;

  for (int pass = 1; pass <= plan.loops && status.Ok(); ++pass) {
    if (pass > 1) {
      // Stop, seek back and run again: the same path as the first pass.
      control->Stop();
      running = false;
      // The plan may ask for no seek, which is right for a first pass that starts at the beginning
      // anyway. Later passes must seek, or they would start where the one before ended, so the
      // copy has it switched on.
      PlayPlan again = plan;
      again.seek = true;
      status = Seek(again);
      if (!status.Ok()) break;
    }
    PassRecord passRecord;
    const double passBegan = stopwatch->Seconds();
    const HRESULT hr = Run();
    if (FAILED(hr)) {
      status = PlayStatus::Fail(ExitCode::kFailure,
                                L"the graph does not run (" + DescribeResult(hr) + L")");
      break;
    }
    running = true;
    bool completed = false;
    // Already due, so the first round of the loop reports progress at once and does not wait a
    // full interval.
    double nextProgress = passBegan;
    REFERENCE_TIME position = plan.start;
    while (status.Ok() && !completed) {
      // Events come first, so a completion that is already queued wins over a deadline or
      // interruption that falls in the same round.
      status = DrainEvents(record, &completed);
      if (!status.Ok() || completed) break;
      const double now = stopwatch->Seconds();
      // The graph's position comes from its clock and runs past the stop
      // until EC_COMPLETE arrives.
      position = noClock ? RenderedPosition(plan, position) : CurrentPosition(position);
      // A stop of 0 means that the end is unknown, and there is nothing to limit the position to.
      if (plan.stop > 0) position = std::min(position, plan.stop);
      if (Interrupted()) {
        status = InterruptedAt(plan, position);
        break;
      }
      if (plan.deadlineSeconds && now >= *plan.deadlineSeconds) {
        status = PlayStatus::Fail(ExitCode::kTimeout,
                                  L"timed out after " + FormatSeconds(now) + L" at position " +
                                      FormatSeconds(ToSeconds(position)) + L": no EC_COMPLETE");
        break;
      }
      // Only the first pass is paused, and only once. Afterwards the loop condition looks at the
      // status and at completed again, since the pause may have failed or the stream may have
      // ended during it.
      if (pass == 1 && plan.pauseAt && !record->pause.done && position >= *plan.pauseAt) {
        status = PauseAndHold(plan, observer, record, &completed);
        continue;
      }
      if (now >= nextProgress) {
        progress.position = position;
        progress.elapsedSeconds = now - runBegan;
        progress.pass = pass;
        observer->OnProgress(progress);
        nextProgress = now + observer->ProgressIntervalMs() / 1000.0;
      }
      // Wake for the next progress update, the pause point or the deadline,
      // whichever is first; an event wakes the wait at once.
      double wake = nextProgress;
      if (pass == 1 && plan.pauseAt && !record->pause.done) {
        // Media time left until the pause point, turned into seconds of waiting: 3 s of media at a
        // reported rate of 1.5 take 2 s.
        wake = std::min(wake, now + ToSeconds(*plan.pauseAt - position) / reportedRate);
      }
      if (plan.deadlineSeconds) wake = std::min(wake, *plan.deadlineSeconds);
      // At least 1 ms, so that a wake time which has just passed does not turn the loop into a
      // busy one, and at most one second, so that the position is read again even with a long
      // progress interval.
      WaitForEvent(static_cast<DWORD>(std::clamp((wake - now) * 1000, 1.0, 1000.0)));
    }
    passRecord.clockSeconds = stopwatch->Seconds() - passBegan;
    passRecord.completed = completed;
    passRecord.clocked = !noClock;
    // A completed pass counts as the whole range, whatever the last position read was. One that
    // was cut short counts only up to that position, and never less than zero.
    passRecord.played =
        completed ? plan.stop - plan.start : std::max<REFERENCE_TIME>(0, position - plan.start);
    // For a range of 60 s and a reported rate of 2.0 this is 30 s. If the first pass was also held
    // for 2 s, it is 32 s.
    passRecord.expectedSeconds =
        passMediaSeconds + (pass == 1 && record->pause.done ? record->pause.pausedSeconds : 0);
    record->passes.push_back(passRecord);
    // Once per pass and before the next one begins, because the figures are added to the totals:
    // reading them twice would count the pass twice.
    ReadFigures(record);
    // The last update inside the loop may be almost an interval old, so a completed pass gets a
    // final one that shows the end.
    if (completed) {
      progress.position = plan.stop;
      progress.elapsedSeconds = stopwatch->Seconds() - runBegan;
      progress.pass = pass;
      observer->OnProgress(progress);
    }
  }
  // The graph is not stopped here after the last pass: running stays true, and Close does the
  // stopping.
  record->clockSeconds = stopwatch->Seconds() - runBegan;

  return status;
}

void GraphSession::ReadFigures(PlayRecord* record) {
  const bool first = record->paths.empty();
  // One record per renderer, made at the first pass and kept, so that later passes add to the same
  // entries.
  if (first) record->paths.resize(renderers.size());
  for (size_t i = 0; i < renderers.size(); ++i) {
    IBaseFilter* renderer = renderers[i].Get();
    PathRecord& path = record->paths[i];
    ComPtr<IQualProp> quality;
    int framesDrawn = 0;
    // IQualProp has no __uuidof in these headers.
    if (SUCCEEDED(renderer->QueryInterface(IID_IQualProp,
                                           reinterpret_cast<void**>(quality.GetAddressOf()))) &&
        SUCCEEDED(quality->get_FramesDrawn(&framesDrawn))) {
      path.framesDrawn = path.framesDrawn.value_or(0) + framesDrawn;
    }
    ComPtr<ITacemoRendererStats> statistics;
    TACEMO_RENDERER_STATS pass = {};
    pass.size = sizeof(pass);
    HRESULT hr = renderer->QueryInterface(IID_PPV_ARGS(&statistics));
    if (SUCCEEDED(hr)) hr = statistics->GetStats(&pass);
    // The first pass sets the result and after that only a failure changes it. A path that failed
    // once keeps the failure even if a later pass can be read, because its totals then lack a
    // pass.
    if (first || FAILED(hr)) path.statsResult = hr;
    if (FAILED(hr)) continue;
    AddStats(&path.stats, pass);
  }
  // Worked out anew from the totals of the paths, which already contain the earlier passes; adding
  // to the old value would count those again. If no path has a figure it stays empty, which
  // JudgeRendered keeps apart from a real 0.
  record->samplesRendered.reset();
  for (const PathRecord& path : record->paths) {
    // The renderer's own statistics come first, and the drawn frames of IQualProp stand in for a
    // path that has none.
    const std::optional<long long> samples =
        path.HasStats() ? std::optional<long long>(path.stats.samplesRendered) : path.framesDrawn;
    if (samples) record->samplesRendered = record->samplesRendered.value_or(0) + *samples;
  }
}

namespace {

// What the file says of a stream, in the order streams are compared by.
auto FileKey(const StreamIdentity& identity) {
  const ConnectedType& type = identity.offered;
  // Tuples compare element by element, so the order here is the sort order. The first element is
  // true for a missing subtype and true sorts after false, which puts streams of unknown format
  // last. GUIDs have no ordering of their own, hence the bytes. An unknown length becomes -1 and
  // sorts before any known one.
  return std::make_tuple(std::memcmp(&type.subType, &GUID_NULL, sizeof(GUID)) == 0,
                         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&type.subType),
                                           reinterpret_cast<const BYTE*>(&type.subType + 1)),
                         type.formatTag, type.channels, type.samplesPerSec, type.bitsPerSample,
                         type.avgBytesPerSec, type.blockAlign, identity.length.value_or(-1),
                         identity.formatBlock);
}

}  // namespace

// True when nothing the file says tells the streams apart. Pin names and ids are left out on
// purpose, as they are given by the platform.
bool SameInFile(const StreamIdentity& a, const StreamIdentity& b) {
  return FileKey(a) == FileKey(b);
}

// Pin ids and names decide only between streams whose keys are equal. Two equal streams with the
// ids "Stream 2" and "Stream 10" thus come in that order.
bool StreamOrderLess(const StreamIdentity& a, const StreamIdentity& b) {
  const auto keyA = FileKey(a), keyB = FileKey(b);
  if (keyA != keyB) return keyA < keyB;
  if (a.pinId != b.pinId) return NaturalLess(a.pinId, b.pinId);
  return NaturalLess(a.pinName, b.pinName);
}

// The media time a stream of this length should have delivered over all passes. With a plan of 0
// to 60 s, a stream of 45 s and passes that played 60 s and 20 s, it is 45 + 20 = 65 s. If neither
// stop nor length is known, or the stream ends before plan.start, it is 0 and JudgeRendered makes
// no check.
REFERENCE_TIME StreamPlayed(const PlayPlan& plan, const std::optional<REFERENCE_TIME>& length,
                            const std::vector<PassRecord>& passes) {
  REFERENCE_TIME end = plan.stop;
  if (length && *length > 0) end = end > 0 ? std::min(end, *length) : *length;
  const REFERENCE_TIME range = std::max<REFERENCE_TIME>(0, end - plan.start);
  REFERENCE_TIME played = 0;
  for (const PassRecord& pass : passes) played += std::min(pass.played, range);
  return played;
}

bool HasUnscheduled(const TACEMO_RENDERER_STATS& stats) {
  // True when the stated size reaches to the end of the field. Where it is false the field has no
  // meaning and must not be read.
  return stats.size >=
         offsetof(TACEMO_RENDERER_STATS, samplesUnscheduled) + sizeof(stats.samplesUnscheduled);
}

std::wstring StreamLabel(int stream, const std::wstring& pin) {
  return L"audio stream " + std::to_wstring(stream) + L" (pin \"" + pin + L"\")";
}

PlayStatus JudgeRendered(const PlayPlan& plan, double graphRate, const GraphFacts& facts,
                         const PlayRecord& record, bool failOnLate) {
  // Whatever the duration says: a parser that reports 0 s for a stream it
  // cannot decode still sends EC_COMPLETE.
  if (record.samplesRendered && *record.samplesRendered == 0) {
    return PlayStatus::Fail(ExitCode::kEndedEarly,
                            L"nothing was rendered: EC_COMPLETE came, but no audio path rendered "
                            L"a sample (the platform reports " +
                                FormatSeconds(ToSeconds(facts.duration)) +
                                L" of media; the file is damaged or not what it claims)");
  }
  // Samples released without being rendered make the result a failure however much media was
  // covered. This comes before the comparison of lengths, because it names the cause more exactly.
  for (size_t i = 0; i < record.paths.size() && i < facts.audioPaths.size(); ++i) {
    const PathRecord& path = record.paths[i];
    const AudioPathFacts& audio = facts.audioPaths[i];
    if (!path.HasStats() || !HasUnscheduled(path.stats) || path.stats.samplesUnscheduled == 0) {
      continue;
    }
    const unsigned long long count = path.stats.samplesUnscheduled;
    return PlayStatus::Fail(ExitCode::kEndedEarly,
                            L"the source ended early in effect: on " +
                                StreamLabel(audio.stream, audio.pin) + L" " +
                                std::to_wstring(count) + L" sample" + (count == 1 ? L"" : L"s") +
                                L" the reference clock would not schedule " +
                                (count == 1 ? L"was" : L"were") + L" released unrendered");
  }
  for (size_t i = 0; i < record.paths.size() && i < facts.audioPaths.size(); ++i) {
    const PathRecord& path = record.paths[i];
    const AudioPathFacts& audio = facts.audioPaths[i];
    const REFERENCE_TIME played = StreamPlayed(plan, audio.identity.length, record.passes);
    if (!path.HasStats() || played <= 0) continue;
    // Sample times run at the graph's rate: at 2.0, a second of media covers
    // half a second of stream time.
    const double expected = ToSeconds(played) / graphRate;
    // A tenth of what is expected, but at least half a second. For 60 s the margin is 6 s, so 54 s
    // rendered still passes and 53 s fails; for 3 s a tenth would be 0.3 s and the floor of 0.5 s
    // applies.
    const double tolerance = std::max(0.1 * expected, kEndedEarlyFloorSeconds);
    const double covered = ToSeconds(path.stats.mediaTimeCovered);
    if (expected - covered > tolerance) {
      const std::wstring whose =
          audio.identity.length ? L"of its own length" : L"of the file's duration";
      return PlayStatus::Fail(ExitCode::kEndedEarly,
                              L"the source ended early: EC_COMPLETE came, but " +
                                  StreamLabel(audio.stream, audio.pin) + L" rendered " +
                                  FormatSeconds(covered) + L" of media of the " +
                                  FormatSeconds(expected) + L" played " + whose +
                                  L" (the file is damaged or not what it claims)");
    }
  }
  // Late samples are judged only on request and only after the checks for missing media, so a run
  // with both problems reports the missing media.
  if (!failOnLate) return PlayStatus::Success();
  for (size_t i = 0; i < record.paths.size(); ++i) {
    const TACEMO_RENDERER_STATS& stats = record.paths[i].stats;
    if (!record.paths[i].HasStats() || stats.lateArrivals == 0) continue;
    const int stream = i < facts.audioPaths.size() ? facts.audioPaths[i].stream : int(i + 1);
    // Times are in units of 100 ns, so dividing by 10,000 gives milliseconds: a total of 25,000 is
    // printed as 2.5 ms.
    wchar_t line[200];
    swprintf(line, sizeof(line) / sizeof(line[0]),
             L"%llu sample%ls reached Velostra Tacemo after %ls due time on audio stream %d "
             L"(%.1f ms late in all): the pipeline did not keep up",
             static_cast<unsigned long long>(stats.lateArrivals),
             stats.lateArrivals == 1 ? L"" : L"s", stats.lateArrivals == 1 ? L"its" : L"their",
             stream, stats.lateArrivalTotal / 10000.0);
    return PlayStatus::Fail(ExitCode::kLate, line);
  }
  return PlayStatus::Success();
}

// Attaches an observer to the renderer with this path index. It needs a connected renderer, so it
// can only follow Build.
HRESULT GraphSession::Observe(size_t path, ITacemoSampleObserver* observer) {
  if (path >= renderers.size()) return E_INVALIDARG;
  ComPtr<ITacemoRendererObserve> observe;
  RETURN_IF_FAILED(renderers[path].As(&observe));
  ComPtr<IPin> input = FirstPin(renderers[path].Get(), PINDIR_INPUT, true);
  if (!input) return VFW_E_NOT_CONNECTED;
  AM_MEDIA_TYPE type = {};
  RETURN_IF_FAILED(input->ConnectionMediaType(&type));
  // Tells the observer the type that is already agreed before it is attached, so that it knows the
  // format when the first sample arrives. The type is released afterwards and is valid only during
  // the call.
  observer->OnMediaTypeChanged(&type);
  ReleaseMediaTypeContents(&type);
  RETURN_IF_FAILED(observe->SetObserver(observer));
  // Remembered so that StopObserving can detach the observer before its owner goes away.
  observed.push_back(observe);
  return S_OK;
}

// Null when there is no such path or when the renderer does not offer the interface, so callers
// must test the result.
ComPtr<ITacemoRendererStats> GraphSession::Statistics(size_t path) const {
  ComPtr<ITacemoRendererStats> statistics;
  if (path < renderers.size()) renderers[path].As(&statistics);
  return statistics;
}

void GraphSession::StopObserving() {
  for (const ComPtr<ITacemoRendererObserve>& observe : observed) observe->SetObserver(nullptr);
  observed.clear();
}

void GraphSession::Close() {
  // First: the observers' owner reads them once the session is gone.
  StopObserving();
  // Stopped before any reference is dropped, and only if Play left the graph running.
  if (control && running) control->Stop();
  running = false;
  // All references to the renderers and to the graph go before the module is asked whether it can
  // be unloaded, and the class factory goes too, since it is also an object of that module.
  firstRenderer.Reset();
  renderers.clear();
  seeking.Reset();
  events.Reset();
  control.Reset();
  graph.Reset();
  moduleFactory.Reset();
  if (module == nullptr) return;
  // Free the module only once nothing of it is alive: a graph that kept a
  // reference would otherwise call into unloaded code.
  using CanUnloadFunction = HRESULT(STDAPICALLTYPE*)();
  const auto canUnload = reinterpret_cast<CanUnloadFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
  // If the module has no such function or says that it is still in use, it stays loaded until the
  // process ends.
  if (canUnload != nullptr && canUnload() == S_OK) FreeLibrary(module);
  module = nullptr;
}

bool PositionHeld(const PauseRecord& pause) {
  // The graph derives a paused stream's position from its clock, so a held
  // position may still move by a tick or two.
  constexpr REFERENCE_TIME kTolerance = 10 * 10000;
  // The tolerance is 100,000 units of 100 ns, so 10 ms. A move from 50,000,000 to 50,080,000 is 8
  // ms and counts as held; one of 15 ms does not. The absolute value makes a step backwards count
  // in the same way.
  return std::llabs(pause.positionAfter - pause.positionBefore) <= kTolerance;
}

// The path the registry gives for the class, or an empty string if there is none or it cannot be
// read. AddRenderer shows it when a registered renderer cannot be created.
std::wstring RegisteredModulePath() {
  wchar_t classId[40];
  // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
  StringFromGUID2(CLSID_VelostraTacemo, classId, 40);
  const std::wstring key = std::wstring(L"CLSID\\") + classId + L"\\InprocServer32";
  wchar_t path[MAX_PATH] = {};
  DWORD bytes = sizeof(path) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &bytes) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  return path;
}

// The result must remain a literal for each kind, as StreamKinds tells kinds apart by their
// pointers.
const wchar_t* StreamKindName(const GUID& majorType) {
  if (majorType == MEDIATYPE_Video) return L"video";
  if (majorType == MEDIATYPE_Audio) return L"audio";
  if (majorType == MEDIATYPE_Text) return L"text";
  if (majorType == MEDIATYPE_Stream) return L"byte stream";
  return L"other";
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
      // An event without a name here gives null, so a caller that prints arbitrary events has to
      // test for it.
      return nullptr;
  }
}

}  // namespace tacemo::play
