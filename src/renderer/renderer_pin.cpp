#include "renderer/renderer_pin.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include "object/result.h"
#include "renderer/clocked_renderer.h"

namespace tacemo {

RendererPin::RendererPin(ClockedRenderer* owner, HRESULT* result, const wchar_t* pinName)
    : InputPinCore(owner, &owner->filterLock, result, pinName), renderer(owner) {}

HRESULT RendererPin::OnActivate() {
  renderer->AssumeLockHeld();  // the pin's lock is its renderer's
  return renderer->OnActivate();
}

HRESULT RendererPin::OnDeactivate() {
  runtimeError = false;
  renderer->AssumeLockHeld();
  return renderer->OnDeactivate();
}

HRESULT RendererPin::AcceptsMediaType(const AM_MEDIA_TYPE* type) {
  return renderer->AcceptsMediaType(type);
}

HRESULT RendererPin::SetConnectionType(const AM_MEDIA_TYPE* type) {
  RETURN_IF_FAILED(PinCore::SetConnectionType(type));
  renderer->AssumeLockHeld();
  return renderer->OnMediaTypeSet(type);
}

HRESULT RendererPin::OnDisconnect() {
  renderer->AssumeLockHeld();
  RETURN_IF_FAILED(renderer->OnDisconnect());  // S_FALSE: nothing was connected
  return InputPinCore::OnDisconnect();
}

HRESULT RendererPin::OnConnected(IPin* peer) {
  renderer->AssumeLockHeld();
  RETURN_IF_FAILED(renderer->OnConnected(peer));
  return PinCore::OnConnected(peer);
}

STDMETHODIMP RendererPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  const HRESULT connected = PinCore::Connect(receiver, type);
  renderer->PostStreamComplete();  // see ReceiveConnection
  return connected;
}

STDMETHODIMP RendererPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  const HRESULT connected = PinCore::ReceiveConnection(connector, type);
  // Connected while running, the renderer delivers an end of stream received
  // before: its EC_COMPLETE is posted here, out of the locks. Its failure is
  // the graph's, not the connection's.
  renderer->PostStreamComplete();
  if (SUCCEEDED(connected)) renderer->AfterConnection();
  return connected;
}

STDMETHODIMP RendererPin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"In")));
  if (!*id) return E_OUTOFMEMORY;
  lstrcpyW(*id, L"In");
  return S_OK;
}

STDMETHODIMP RendererPin::EndOfStream() {
  const HRESULT taken = TakeEndOfStream();
  if (taken != S_OK) return taken;
  renderer->AfterEndOfStream();
  // Not reported to the upstream thread: it delivered its end of stream.
  renderer->PostStreamComplete();
  return S_OK;
}

HRESULT RendererPin::TakeEndOfStream() {
  LockHolder filterHolder(lock);
  renderer->AssumeLockHeld();  // the pin's lock is its renderer's
  LockHolder rendererHolder(&renderer->rendererLock);
  const HRESULT canStream = CheckCanStream();
  if (canStream != S_OK) return canStream;
  RETURN_IF_FAILED(renderer->OnInputEndOfStream());
  return PinCore::EndOfStream();
}

STDMETHODIMP RendererPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  renderer->OnNewSegment();
  return InputPinCore::NewSegment(start, stop, rate);
}

STDMETHODIMP RendererPin::BeginFlush() {
  const HRESULT cleared = TakeBeginFlush();
  renderer->AfterBeginFlush();  // out of the locks: it calls the client
  renderer->AwaitPostsDone();   // an EC_COMPLETE decided before the flush
  return cleared;
}

HRESULT RendererPin::TakeBeginFlush() {
  LockHolder filterHolder(lock);
  renderer->AssumeLockHeld();
  {
    LockHolder rendererHolder(&renderer->rendererLock);
    InputPinCore::BeginFlushLocked();
    renderer->OnBeginFlush();  // returns once the streaming thread has left
  }
  // Kills the completion timer without rendererLock, which its callback takes.
  return renderer->ClearEndOfStream();
}

STDMETHODIMP RendererPin::EndFlush() {
  LockHolder filterHolder(lock);
  renderer->AssumeLockHeld();
  LockHolder rendererHolder(&renderer->rendererLock);
  RETURN_IF_FAILED(renderer->OnEndFlush());
  return InputPinCore::EndFlushLocked();
}

STDMETHODIMP RendererPin::Receive(IMediaSample* sample) {
  const HRESULT result = renderer->ReceiveSample(sample);
  if (SUCCEEDED(result)) return result;
  ReportReceiveFailure(result);
  renderer->PostStreamComplete();
  return result;
}

void RendererPin::ReportReceiveFailure(HRESULT failure) {
  IMediaEventSink* sink = nullptr;
  bool refused;
  {
    LockHolder filterHolder(lock);
    renderer->AssumeLockHeld();
    refused = typeRefused;
    typeRefused = false;
    if (refused) {
      failure = VFW_E_TYPE_NOT_ACCEPTED;
    } else {
      if (renderer->state == State_Stopped || flushing || runtimeError) return;
      LockHolder rendererHolder(&renderer->rendererLock);
      if (!renderer->endOfStreamDelivered) renderer->QueueStreamComplete();
      runtimeError = true;
    }
    sink = renderer->BeginGraphPost();
  }
  if (refused) AsPin()->EndOfStream();
  // Not reported: the upstream thread hears of the failure itself.
  renderer->FinishGraphPost(sink, EC_ERRORABORT, failure, 0);
}

}  // namespace tacemo
