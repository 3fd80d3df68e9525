#pragma once

#include <windows.h>

#include "renderer/clocked_renderer.h"

namespace tacemo {

// What tests read of a renderer's private state, the first half of a receive,
// which a test runs on a thread of its own, and the one thing they set:
// that no thread is in the receive path after a test admitted a sample on its
// own thread and walked away, as a streaming thread that died would.
struct ClockedRendererTestAccess {
  static LONG CompletionTimer(ClockedRenderer* renderer) { return renderer->completionTimer; }
  static HANDLE FallbackTimer(ClockedRenderer* renderer) { return renderer->fallbackTimer; }
  static bool AdvisePending(ClockedRenderer* renderer) {
    return renderer->scheduler.AdvisePending();
  }
  static void AbandonReceivePath(ClockedRenderer* renderer) {
    renderer->inReceive.store(false);
    renderer->receiveExitEvent.Set();
  }
  static HRESULT AdmitSample(ClockedRenderer* renderer, IMediaSample* sample) {
    return renderer->AdmitSample(sample);
  }
  static bool InReceivePath(ClockedRenderer* renderer) { return renderer->inReceive.load(); }
};

}  // namespace tacemo
