#pragma once

#include <windows.h>

#include <strmif.h>

#include <string>
#include <utility>
#include <vector>
#include <wrl/client.h>

#include "graph_facts.h"
#include "play_graph.h"
#include "play_status.h"

namespace tacemo::play {

// Makes the graph: the filter graph manager, the renderer from the registered
// class or a module by its path, and the file's audio streams each connected
// to its own instance of the filter; then reads what the graph holds.
// graph_build.cpp, with the pins' and paths' helpers in graph_paths.cpp and
// where the filter comes from in graph_module.cpp.
class GraphBuilder {
 public:
  explicit GraphBuilder(PlayGraph* graph) : graph(graph) {}
  GraphBuilder(const GraphBuilder&) = delete;
  GraphBuilder& operator=(const GraphBuilder&) = delete;

  PlayStatus CreateGraph();
  // Creates the first instance of the filter and adds it, so that a module
  // that is not usable fails before the file is opened. modulePath empty: the
  // registered class, through COM.
  PlayStatus AddRenderer(const std::wstring& modulePath);
  // Adds the file's source filter, finds its streams through the parsers the
  // platform registers, and connects each audio stream (or only the
  // onlyStream-th, 1-based, when it is not 0) to its own instance of the
  // filter, through whatever decoder the graph finds. Video and other streams
  // stay unconnected, so no platform renderer ever joins the graph.
  PlayStatus Build(const std::wstring& file, int onlyStream, GraphFacts* facts);
  // Lists the graph's filters and reads the duration: also after a failed
  // Build, so that a failure report shows what the graph held.
  void Inspect(GraphFacts* facts);

 private:
  PlayStatus LoadModule(const std::wstring& modulePath);
  HRESULT CreateRendererInstance(IBaseFilter** filter);
  // The instance for the next audio path: the first one AddRenderer made, then
  // new ones, each under its own name.
  HRESULT NextRenderer(IBaseFilter** filter);
  // The filter the platform registers for the stream pin's format that takes
  // it; null when none does, with *refusal saying why when one matched and
  // refused the connection.
  Microsoft::WRL::ComPtr<IBaseFilter> ConnectParser(IPin* pin, std::wstring* refusal);
  // The audio pins in stream order, numbered from 1.
  PlayStatus RenderAudio(
      const std::vector<std::pair<StreamIdentity, Microsoft::WRL::ComPtr<IPin>>>& pins,
      int onlyStream, GraphFacts* facts);

  PlayGraph* const graph;                       // not owned
  std::vector<StreamIdentity> audioIdentities;  // the file's audio streams, as Build found them
  int instances = 1;                            // of the filter, for their names in the graph
};

}  // namespace tacemo::play
