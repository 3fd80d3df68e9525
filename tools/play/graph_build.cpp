// Building the graph: the graph manager, the renderers, the file's source and
// parser, and one renderer per audio stream.
#include <windows.h>

#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "graph_builder.h"
#include "graph_paths.h"
#include "media/media_type_record.h"
#include "object/result.h"

namespace tacemo::play {

using Microsoft::WRL::ComPtr;

namespace {

// Types of a byte stream pin handed to the mapper when looking for a parser.
constexpr size_t kMaxParserTypes = 8;

// "1 video, 1 text": what the file holds besides audio.
std::wstring StreamKinds(const GraphFacts& facts) {
  // A vector, not a map, keeps the kinds in the order they were first skipped: video, text, video
  // gives "2 video, 1 text".
  std::vector<std::pair<const wchar_t*, int>> counts;
  for (const SkippedStreamFacts& skipped : facts.skipped) {
    const wchar_t* kind = StreamKindName(skipped.majorType);
    // Comparing pointers is enough here: StreamKindName returns string literals, and one kind
    // comes from the same return statement each time.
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
  // The name is read from the registration's property bag, so the filter need not be created for
  // it. On failure the name is empty, which ConnectParser turns into a null filter name and a "?"
  // in its message.
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) return L"";
  VARIANT value;
  // Read takes the type already in the VARIANT as the one wanted, so it must start as VT_EMPTY,
  // which accepts whatever is stored. It also keeps VariantClear valid when Read fails.
  VariantInit(&value);
  std::wstring name;
  if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) {
    name = value.bstrVal;
  }
  // Frees the BSTR that Read allocated; name holds its own copy by now.
  VariantClear(&value);
  return name;
}

}  // namespace

// Must succeed before the other methods run, since they call through graph->builder and
// graph->seeking without checking them. COM must already be initialized on the calling thread.
PlayStatus GraphBuilder::CreateGraph() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&graph->builder));
  // Control, events and seeking are further interfaces of the same graph manager object. Each
  // query runs only if the one before succeeded, so hr keeps the first failure for the message.
  if (SUCCEEDED(hr)) hr = graph->builder.As(&graph->control);
  if (SUCCEEDED(hr)) hr = graph->builder.As(&graph->events);
  if (SUCCEEDED(hr)) hr = graph->builder.As(&graph->seeking);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"cannot create the filter graph manager (" +
                                                    DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

PlayStatus GraphBuilder::AddRenderer(const std::wstring& modulePath) {
  if (!modulePath.empty()) {
    PlayStatus status = LoadModule(modulePath);
    if (!status.Ok()) return status;
  }
  // Kept in firstRenderer until NextRenderer hands it to the first audio stream that is tried.
  HRESULT hr = CreateRendererInstance(&graph->firstRenderer);
  // Tested before the registration error below: once a module is loaded, a failure of any code
  // concerns that module, and advice to register the filter would mislead.
  if (FAILED(hr) && graph->module.Loaded()) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable, L"the module " + modulePath +
                                                           L" cannot create Velostra Tacemo (" +
                                                           DescribeResult(hr) + L")");
  }
  if (hr == REGDB_E_CLASSNOTREG) {
    return PlayStatus::Fail(ExitCode::kModuleUnusable,
                            L"Velostra Tacemo is not registered: run regsvr32 Tacemo.ax, or "
                            L"pass --module PATH to load an unregistered copy");
  }
  // Only the registered class gets here, with an error other than "not registered". The path in
  // the message shows which copy COM was asked for.
  if (FAILED(hr)) {
    std::wstring registered = RegisteredModulePath();
    if (registered.empty()) registered = L"?";
    return PlayStatus::Fail(ExitCode::kModuleUnusable,
                            L"Velostra Tacemo is registered (" + registered +
                                L") but cannot be created (" + DescribeResult(hr) + L")");
  }
  hr = graph->builder->AddFilter(graph->firstRenderer.Get(), kTacemoName);
  if (FAILED(hr)) {
    return PlayStatus::Fail(ExitCode::kFailure, L"the graph does not take Velostra Tacemo (" +
                                                    DescribeResult(hr) + L")");
  }
  return PlayStatus::Success();
}

HRESULT GraphBuilder::NextRenderer(IBaseFilter** filter) {
  // Detach passes the reference to the caller and empties firstRenderer, so the next call falls
  // through and creates a new instance. This one is already in the graph.
  if (graph->firstRenderer) {
    *filter = graph->firstRenderer.Detach();
    return S_OK;
  }
  ComPtr<IBaseFilter> created;
  RETURN_IF_FAILED(CreateRendererInstance(&created));
  wchar_t name[64];
  // instances starts at 1 for the filter AddRenderer named without a number, so the first one made
  // here ends in " 2", the next in " 3".
  swprintf(name, sizeof(name) / sizeof(name[0]), L"%ls %d", kTacemoName, ++instances);
  // On failure *filter is left unwritten and created releases the instance.
  RETURN_IF_FAILED(graph->builder->AddFilter(created.Get(), name));
  *filter = created.Detach();
  return S_OK;
}

// Tries the mapper's candidates in turn and leaves the first that connects in the graph. *refusal
// may hold an earlier candidate's text even on success, so it means something only when the result
// is null.
ComPtr<IBaseFilter> GraphBuilder::ConnectParser(IPin* pin, std::wstring* refusal) {
  std::vector<GUID> pairs;  // major and sub types, as the mapper takes them
  ComPtr<IEnumMediaTypes> types;
  if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
    AM_MEDIA_TYPE* type = nullptr;
    // Each type adds two GUIDs, so the limit is 16 entries for 8 types. The size is tested before
    // Next, so no type is fetched and then left unfreed.
    while (pairs.size() < 2 * kMaxParserTypes && types->Next(1, &type, nullptr) == S_OK) {
      pairs.push_back(type->majortype);
      pairs.push_back(type->subtype);
      // Next hands ownership of each type to the caller; the two GUIDs have been copied out by
      // now.
      DestroyTaskMediaType(type);
    }
  }
  // With no type there is nothing to match on. *refusal stays empty, so Build reports that no
  // registered parser takes the stream.
  if (pairs.empty()) return nullptr;
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&mapper)))) {
    return nullptr;
  }
  // The merit floor, one above MERIT_DO_NOT_USE, drops filters registered as not for automatic
  // use. The mapper counts types, not GUIDs: 6 entries in pairs are passed as 3.
  ComPtr<IEnumMoniker> monikers;
  // A parser has outputs; renderers and sinks are left out.
  if (FAILED(mapper->EnumMatchingFilters(
          &monikers, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, static_cast<DWORD>(pairs.size() / 2),
          pairs.data(), nullptr, nullptr, FALSE, TRUE, 0, nullptr, nullptr, nullptr)) ||
      !monikers) {
    // Also reached when the call succeeds but gives no enumerator, which means that nothing
    // matched.
    return nullptr;
  }
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    ComPtr<IBaseFilter> parser;
    const HRESULT bound = moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&parser));
    // Read before the moniker is released on the next line; both AddFilter and the refusal text
    // need it.
    const std::wstring name = FriendlyName(moniker.Get());
    moniker.Reset();
    if (FAILED(bound)) continue;
    CLSID classId = GUID_NULL;
    parser->GetClassID(&classId);
    // Instances of this filter join the graph only through AddRenderer and NextRenderer, so one is
    // not taken as a parser should the mapper offer it.
    if (classId == CLSID_VelostraTacemo) continue;
    // The filter has to be in the graph before ConnectDirect can join its pin.
    if (FAILED(graph->builder->AddFilter(parser.Get(), name.empty() ? nullptr : name.c_str())))
      continue;
    ComPtr<IPin> input = FirstPin(parser.Get(), PINDIR_INPUT, false);
    // ConnectDirect puts no other filter in between, so success means this parser itself took the
    // bytes. The null type leaves the format to the two pins. A parser with no input pin counts as
    // a refusal.
    const HRESULT connected =
        input ? graph->builder->ConnectDirect(pin, input.Get(), nullptr) : E_NOINTERFACE;
    if (SUCCEEDED(connected)) return parser;
    // A refused candidate must not stay, or Inspect would list it as part of the graph. The text
    // set below replaces that of an earlier candidate, so the last refusal is the one reported.
    graph->builder->RemoveFilter(parser.Get());
    // A parser that matched the bytes but refused them: GStreamer's refuse a
    // stream they find no decoder for, so it may be the codec, not the file.
    *refusal = L"the platform's parser for it (" + (name.empty() ? std::wstring(L"?") : name) +
               L") refused the connection (" + DescribeResult(connected) +
               L"): its audio may be in a format the platform has no decoder for";
  }
  return nullptr;
}

PlayStatus GraphBuilder::Build(const std::wstring& file, int onlyStream, GraphFacts* facts) {
  // Read before the source is added, so the container facts are there for the report whichever
  // later step fails.
  facts->container = ReadContainerFacts(file);
  ComPtr<IBaseFilter> source;
  HRESULT hr = graph->builder->AddSourceFilter(file.c_str(), L"Source", &source);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return PlayStatus::Fail(ExitCode::kFileNotFound,
                            L"file not found: " + file + L" (" + DescribeResult(hr) + L")");
  }
  // Shares the exit code of a missing file; only the message tells the two apart.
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
  // Filters whose output pins are still to be looked at. Each round replaces them with the parsers
  // just connected, so a parser that gives another byte stream gets a parser of its own.
  std::vector<ComPtr<IBaseFilter>> frontier{source};
  bool unparsed = false;
  std::wstring parserRefusal;
  GUID byteStream = GUID_NULL;  // what the source says the file is
  // The depth limit ends a chain of parsers that keep yielding byte streams; otherwise the loop
  // ends when a round connects no new parser.
  for (int depth = 0; depth < kMaxPathLength && !frontier.empty(); ++depth) {
    std::vector<ComPtr<IBaseFilter>> next;
    for (const ComPtr<IBaseFilter>& filter : frontier) {
      for (const ComPtr<IPin>& pin : OutputPins(filter.Get())) {
        GUID subType = GUID_NULL;
        const GUID majorType = OfferedMajorType(pin.Get(), &subType);
        // This holds for the source too: one that splits the file itself offers audio directly and
        // needs no parser.
        if (majorType == MEDIATYPE_Audio) {
          audioPins.push_back(pin);
        } else if (majorType == GUID_NULL && filter.Get() != source.Get()) {
          // A parser took the bytes but has no media type for what it found
          // (Wine's WAVE parser with IMA ADPCM): no decoder can follow.
          unparsed = true;
          parserRefusal = L"the platform's parser (" + FilterName(filter.Get()) +
                          L") took the file but offers its stream in no media type: the platform "
                          L"has no decoder for its format";
          // Stream 0 and no identity mark an entry that is not a numbered audio stream.
          // JudgeLengths counts skipped entries with an identity as audio, and takes one without
          // as something else that may account for the file's duration.
          facts->skipped.push_back(
              {0, PinName(pin.Get()), majorType, subType, parserRefusal, std::nullopt});
        } else if (majorType == MEDIATYPE_Stream || majorType == GUID_NULL) {
          // Only the source's own type is kept, not that of a byte stream further down; it is
          // stamped on every audio identity below.
          if (filter.Get() == source.Get()) byteStream = subType;
          std::wstring refusal;
          ComPtr<IBaseFilter> parser = ConnectParser(pin.Get(), &refusal);
          if (parser) {
            next.push_back(parser);
          } else {
            unparsed = true;
            // An empty refusal does not erase one from an earlier pin, so the final message keeps
            // the most specific reason found.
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
  for (const ComPtr<IPin>& pin : audioPins) {
    identified.push_back({IdentifyStream(pin.Get()), pin});
    // Set before sorting and comparing, so both helpers see complete identities.
    identified.back().first.byteStream = byteStream;
  }
  // Stable, so streams the comparison cannot tell apart keep the order in which they were found.
  std::stable_sort(identified.begin(), identified.end(),
                   [](const auto& a, const auto& b) { return StreamOrderLess(a.first, b.first); });
  for (auto& [identity, pin] : identified) {
    for (const auto& other : identified) {
      // Addresses keep a stream from being compared with itself. Each stream is checked against
      // all the others, so of A, B and C with A matching B, both A and B are marked and C is not.
      if (&other.first != &identity && SameInFile(other.first, identity)) identity.alike = true;
    }
  }
  // A decoding splitter's type is the file's own only for PCM tracks.
  const std::vector<AudioTrackFacts>& tracks = facts->container.audioTracks;
  // all_of is true for an empty list, so the first test keeps a header with no known tracks from
  // passing as all PCM. Pins are not paired with tracks here, so one track that is not PCM leaves
  // every flag as it was.
  const bool allPcm = !tracks.empty() && std::all_of(tracks.begin(), tracks.end(),
                                                     [](const auto& track) { return track.pcm; });
  for (auto& entry : identified) {
    if (allPcm) entry.first.decodedBySplitter = false;
  }
  facts->audioStreams = static_cast<int>(audioPins.size());
  // Filled before the returns below, because Inspect falls back on these lengths after a failed
  // build.
  audioIdentities.clear();
  for (const auto& [identity, pin] : identified) audioIdentities.push_back(identity);
  if (!facts->skipped.empty()) facts->renderResult = VFW_S_PARTIAL_RENDER;

  // The checks run from the most telling cause to the least: empty file, cut header, unknown
  // container, a parser's refusal, no parser at all. If unparsed is false, every stream was
  // recognized and none was audio.
  if (audioPins.empty()) {
    // What the bytes are says more than which parser refused them last.
    if (unparsed && facts->container.kind == ContainerKind::kEmpty) {
      return PlayStatus::Fail(ExitCode::kNoAudioPath,
                              L"no PCM audio path from " + file + L": the file is empty (0 bytes)");
    }
    if (unparsed && facts->container.headerIncomplete) {
      return PlayStatus::Fail(ExitCode::kNoAudioPath,
                              L"no PCM audio path from " + file + L": a damaged " +
                                  ContainerName(facts->container.kind) +
                                  L" file, whose header lists no tracks (it was cut short, or is "
                                  L"still being written)");
    }
    if (unparsed && facts->container.kind == ContainerKind::kUnknown) {
      return PlayStatus::Fail(ExitCode::kNoAudioPath,
                              L"no PCM audio path from " + file +
                                  L": an unknown container (its first bytes are no media format "
                                  L"the player knows, and no parser the platform registers takes "
                                  L"it); the file is damaged or not a media file");
    }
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
    // Without audio, skipped holds only the other streams: one video and one text give "it has 2
    // other streams (1 video, 1 text)".
    const size_t others = facts->skipped.size();
    return PlayStatus::Fail(ExitCode::kNoAudioPath,
                            L"no audio stream in " + file + L": it has " + std::to_wstring(others) +
                                L" other stream" + (others == 1 ? L"" : L"s") + L" (" +
                                StreamKinds(*facts) + L") and nothing to play");
  }
  // Can be checked only now that the streams are counted: 3 fails for a file with 2, while 0,
  // meaning all streams, passes.
  if (onlyStream > facts->audioStreams) {
    return PlayStatus::Fail(ExitCode::kUsage,
                            L"--stream " + std::to_wstring(onlyStream) + L": the file has " +
                                std::to_wstring(facts->audioStreams) + L" audio stream" +
                                (facts->audioStreams == 1 ? L"" : L"s"));
  }
  return RenderAudio(identified, onlyStream, facts);
}

// A stream that cannot be decoded is recorded as skipped and the rest go on; one connected path is
// enough for success. Failing to get a renderer ends the build at once, since that is no fault of
// the stream.
PlayStatus GraphBuilder::RenderAudio(
    const std::vector<std::pair<StreamIdentity, ComPtr<IPin>>>& pins, int onlyStream,
    GraphFacts* facts) {
  HRESULT lastFailure = S_OK;
  for (size_t i = 0; i < pins.size(); ++i) {
    const int stream = static_cast<int>(i) + 1;
    const StreamIdentity& identity = pins[i].first;
    IPin* pin = pins[i].second.Get();
    GUID subType = GUID_NULL;
    const GUID majorType = OfferedMajorType(pin, &subType);
    // Tested before NextRenderer, so a stream left out uses up no instance. Its identity is
    // recorded so that JudgeLengths still counts it among the file's audio streams.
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
    hr = input ? graph->builder->Connect(pin, input.Get()) : E_NOINTERFACE;
    if (FAILED(hr)) {
      lastFailure = hr;
      // The rejected instance is dropped, not reused. If stream 1 fails, stream 2 gets a new
      // filter whose name ends in " 2".
      graph->builder->RemoveFilter(renderer.Get());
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
    // Runs only once the connection stands, as the path it describes does not exist before.
    DescribePath(renderer.Get(), input.Get(), &path);
    // Added together with the renderer on the next line, and only for connected streams, so the
    // two lists stay in step. The index is not the stream number: with stream 1 skipped, stream 2
    // comes first.
    facts->audioPaths.push_back(path);
    graph->renderers.push_back(renderer);
  }
  if (facts->audioPaths.empty()) {
    return PlayStatus::Fail(ExitCode::kNoAudioPath,
                            L"no PCM audio path to Velostra Tacemo: the platform parsed the file "
                            L"but has no decoder from its audio to PCM (" +
                                DescribeResult(lastFailure) + L")");
  }
  return PlayStatus::Success();
}

void GraphBuilder::Inspect(GraphFacts* facts) {
  // Makes a repeated call replace the list instead of adding to it.
  facts->filters.clear();
  ComPtr<IEnumFilters> filters;
  if (SUCCEEDED(graph->builder->EnumFilters(&filters))) {
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
      FilterFacts entry{FilterName(filter.Get()), GUID_NULL};
      filter->GetClassID(&entry.classId);
      facts->filters.push_back(entry);
      filter.Reset();
    }
  }
  // A failed query becomes 0, so that it takes the fallback below just as a reported 0 does.
  if (FAILED(graph->seeking->GetDuration(&facts->duration))) facts->duration = 0;
  // With no renderer connected (a build that failed, --stream past the last
  // stream) the graph knows no duration, but the splitter's pins still do.
  if (facts->duration <= 0) {
    for (const StreamIdentity& identity : audioIdentities) {
      // The longest stream stands for the file, and one of unknown length counts as 0: lengths of
      // 3 s, unknown and 5 s give 5 s, or 50,000,000 units of 100 ns.
      facts->duration = std::max(facts->duration, identity.length.value_or(0));
    }
  }
}

}  // namespace tacemo::play
