#pragma once

#include <windows.h>

#include <strmif.h>

#include <optional>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "graph_facts.h"

// Finding what a graph holds: pins, the streams behind them and the path each
// stream takes to its renderer. Shared by the graph's building and its run.
namespace tacemo::play {

// The most filters a path is walked through, or a file's pins followed
// through: a bound for a graph that loops.
constexpr int kMaxPathLength = 32;

std::wstring FilterName(IBaseFilter* filter);
// The filter the pin belongs to; null when it says none.
Microsoft::WRL::ComPtr<IBaseFilter> OwnerOf(IPin* pin);
// The filter's pins of one direction; connected ones only when asked.
std::vector<Microsoft::WRL::ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION wanted,
                                               bool connected);
Microsoft::WRL::ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, bool connected);
std::vector<Microsoft::WRL::ComPtr<IPin>> OutputPins(IBaseFilter* filter);
std::wstring PinName(IPin* pin);
// The major type of the first type the pin offers that says what it carries;
// GUID_NULL when it offers none.
GUID OfferedMajorType(IPin* pin, GUID* subType);
// What the file says of the stream behind a splitter's output pin.
StreamIdentity IdentifyStream(IPin* pin);
// The connected type and the filters from the source to the renderer, walked
// upstream from its input; the bound stops a graph that loops.
void DescribePath(IBaseFilter* renderer, IPin* input, AudioPathFacts* path);

}  // namespace tacemo::play
