// Finding paths: the pins of a filter, the streams behind a splitter's pins
// and their order, and the path from the source to each renderer.
#include "graph_paths.h"

#include <mmreg.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <tuple>

#include "media/media_type_record.h"

namespace tacemo::play {

using Microsoft::WRL::ComPtr;

namespace {

// Wine's GStreamer splitter: it decodes every stream it reads and offers only
// the decoded audio.
constexpr CLSID kDecodingSplitter = {
    0xf9d8d64e, 0xa144, 0x47dc, {0x8e, 0xe0, 0xf5, 0x34, 0x98, 0x37, 0x2c, 0x29}};

ConnectedType TypeFacts(const AM_MEDIA_TYPE& type) {
  ConnectedType facts;
  facts.majorType = type.majortype;
  facts.subType = type.subtype;
  facts.formatType = type.formattype;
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
  if (FAILED(input->ConnectionMediaType(&type))) return ConnectedType();
  const ConnectedType connected = TypeFacts(type);
  ReleaseMediaTypeContents(&type);
  return connected;
}

std::wstring PinId(IPin* pin) {
  LPWSTR id = nullptr;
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
  if (SUCCEEDED(pinSeeking->GetTimeFormat(&format)) && format != TIME_FORMAT_MEDIA_TIME) {
    return std::nullopt;
  }
  LONGLONG duration = 0;
  if (FAILED(pinSeeking->GetDuration(&duration)) || duration <= 0) return std::nullopt;
  return duration;
}

// Pin ids compared as a person reads them: "Stream 10" after "Stream 9".
bool NaturalLess(const std::wstring& a, const std::wstring& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (iswdigit(a[i]) && iswdigit(b[j])) {
      size_t endA = i, endB = j;
      while (endA < a.size() && iswdigit(a[endA])) ++endA;
      while (endB < b.size() && iswdigit(b[endB])) ++endB;
      std::wstring digitsA = a.substr(i, endA - i), digitsB = b.substr(j, endB - j);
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
  return a.size() - i < b.size() - j;
}

// What the file says of a stream, in the order streams are compared by.
auto FileKey(const StreamIdentity& identity) {
  const ConnectedType& type = identity.offered;
  return std::make_tuple(std::memcmp(&type.subType, &GUID_NULL, sizeof(GUID)) == 0,
                         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&type.subType),
                                           reinterpret_cast<const BYTE*>(&type.subType + 1)),
                         type.formatTag, type.channels, type.samplesPerSec, type.bitsPerSample,
                         type.avgBytesPerSec, type.blockAlign, identity.length.value_or(-1),
                         identity.formatBlock);
}

}  // namespace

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
  while (major == GUID_NULL && types->Next(1, &type, nullptr) == S_OK) {
    major = type->majortype;
    *subType = type->subtype;
    DestroyTaskMediaType(type);
  }
  return major;
}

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
  if (ComPtr<IBaseFilter> owner = OwnerOf(pin); owner) {
    CLSID classId = GUID_NULL;
    identity.decodedBySplitter =
        SUCCEEDED(owner->GetClassID(&classId)) && classId == kDecodingSplitter;
  }
  return identity;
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
    path->filters.insert(path->filters.begin(), FilterName(owner.Get()));
    ComPtr<IPin> ownerInput = FirstPin(owner.Get(), PINDIR_INPUT, true);
    output.Reset();
    if (ownerInput) ownerInput->ConnectedTo(&output);
  }
}

bool SameInFile(const StreamIdentity& a, const StreamIdentity& b) {
  return FileKey(a) == FileKey(b);
}

bool StreamOrderLess(const StreamIdentity& a, const StreamIdentity& b) {
  const auto keyA = FileKey(a), keyB = FileKey(b);
  if (keyA != keyB) return keyA < keyB;
  if (a.pinId != b.pinId) return NaturalLess(a.pinId, b.pinId);
  return NaturalLess(a.pinName, b.pinName);
}

}  // namespace tacemo::play
