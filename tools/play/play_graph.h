#pragma once

#include <windows.h>

#include <control.h>
#include <strmif.h>

#include <vector>
#include <wrl/client.h>

#include "tacemo/tacemo.h"
#include "tacemo/tacemo_module.h"

namespace tacemo::play {

// The interfaces of one filter graph holding Velostra Tacemo, shared by the
// GraphBuilder that makes it and the GraphRunner that plays it, and released
// together. The thread that creates it calls everything (a COM apartment
// thread: waits keep its messages flowing).
struct PlayGraph {
  PlayGraph() = default;
  ~PlayGraph() { Close(); }
  PlayGraph(const PlayGraph&) = delete;
  PlayGraph& operator=(const PlayGraph&) = delete;

  // Sets observer on the renderer of audio path `path` (its index in
  // GraphFacts::audioPaths), first handing it the connection's type, which
  // a renderer of an older module gives only to an observer set before the
  // connection (StreamObserver takes the renderer's repeat of it as one).
  // E_NOINTERFACE from a module without the sample observer.
  HRESULT Observe(size_t path, ITacemoSampleObserver* observer);
  // The statistics of the path's renderer; null when it has none.
  Microsoft::WRL::ComPtr<ITacemoRendererStats> Statistics(size_t path) const;
  // Clears every observer Observe set: on return no call of one is in
  // flight, so their owner may read and free them.
  void StopObserving();
  // Stops the graph and releases it, then the directly loaded module.
  void Close();

  Microsoft::WRL::ComPtr<IGraphBuilder> builder;
  Microsoft::WRL::ComPtr<IMediaControl> control;
  Microsoft::WRL::ComPtr<IMediaEventEx> events;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking;
  Microsoft::WRL::ComPtr<IBaseFilter> firstRenderer;           // until Build hands it to a path
  std::vector<Microsoft::WRL::ComPtr<IBaseFilter>> renderers;  // one per audio path
  std::vector<Microsoft::WRL::ComPtr<ITacemoRendererObserve>> observed;  // set by Observe
  Module module;         // --module: loaded by the builder, unloaded after the graph
  bool running = false;  // the runner ran it: Close stops it first
};

}  // namespace tacemo::play
