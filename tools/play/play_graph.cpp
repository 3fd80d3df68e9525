#include "play_graph.h"

#include <vfwmsgs.h>

#include "graph_facts.h"
#include "graph_paths.h"
#include "media/media_type_record.h"
#include "object/result.h"

namespace tacemo::play {

using Microsoft::WRL::ComPtr;

const wchar_t kTacemoName[] = L"Velostra Tacemo";

HRESULT PlayGraph::Observe(size_t path, ITacemoSampleObserver* observer) {
  if (path >= renderers.size()) return E_INVALIDARG;
  ComPtr<ITacemoRendererObserve> observe;
  RETURN_IF_FAILED(renderers[path].As(&observe));
  ComPtr<IPin> input = FirstPin(renderers[path].Get(), PINDIR_INPUT, true);
  if (!input) return VFW_E_NOT_CONNECTED;
  AM_MEDIA_TYPE type = {};
  RETURN_IF_FAILED(input->ConnectionMediaType(&type));
  observer->OnMediaTypeChanged(&type);
  ReleaseMediaTypeContents(&type);
  RETURN_IF_FAILED(observe->SetObserver(observer));
  observed.push_back(observe);
  return S_OK;
}

ComPtr<ITacemoRendererStats> PlayGraph::Statistics(size_t path) const {
  ComPtr<ITacemoRendererStats> statistics;
  if (path < renderers.size()) renderers[path].As(&statistics);
  return statistics;
}

void PlayGraph::StopObserving() {
  for (const ComPtr<ITacemoRendererObserve>& observe : observed) observe->SetObserver(nullptr);
  observed.clear();
}

void PlayGraph::Close() {
  // First: the observers' owner reads them once the graph is gone.
  StopObserving();
  if (control && running) control->Stop();
  running = false;
  firstRenderer.Reset();
  renderers.clear();
  seeking.Reset();
  events.Reset();
  control.Reset();
  builder.Reset();
  // Unload frees the module only once nothing made from it is alive: a graph
  // that kept a reference would otherwise call into unloaded code.
  module.Unload();
}

}  // namespace tacemo::play
