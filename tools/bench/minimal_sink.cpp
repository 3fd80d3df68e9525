/*
 * Takes PCM audio through a graph without rendering it. The pin and the filter share one lock,
 * under which EndOfStream sets the endOfStream flag while the filter is paused, and Run, Stop and
 * BeginFlush clear it. EC_COMPLETE is posted with that lock released, either by EndOfStream itself
 * when running or by the Run that follows the pause.
 */
#include "minimal_sink.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "object/result.h"

namespace tacemo::bench {
namespace {

// {3F2B8C61-6A0E-4D7B-9E51-0C4A77D2E913}: the bench's own, never registered.
const CLSID kMinimalSinkClassId = {
    0x3f2b8c61, 0x6a0e, 0x4d7b, {0x9e, 0x51, 0x0c, 0x4a, 0x77, 0xd2, 0xe9, 0x13}};

}  // namespace

MinimalSinkPin::MinimalSinkPin(MinimalSink* owner, CriticalLock* filterLock, HRESULT* result)
    : InputPinCore(owner, filterLock, result, L"In"), sink(owner) {}

// Only the two GUIDs decide: PCM passes at whatever rate or channel count, while float audio gets
// S_FALSE. That is a success code, so a caller must compare with S_OK, not use SUCCEEDED.
HRESULT MinimalSinkPin::AcceptsMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return IsEqualGUID(type->majortype, MEDIATYPE_Audio) &&
                 IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM)
             ? S_OK
             : S_FALSE;
}

STDMETHODIMP MinimalSinkPin::Receive(IMediaSample* sample) {
  LockHolder holder(lock);
  return InputPinCore::Receive(sample);
}

STDMETHODIMP MinimalSinkPin::EndOfStream() {
  {
    LockHolder holder(lock);
    // An end of stream during a flush or after a stop is dropped: S_OK, no flag, no event.
    if (flushing || FilterState() == State_Stopped) return S_OK;
    if (FilterState() != State_Running) {
      endOfStream = true;
      return S_OK;
    }
  }
  return sink->PostGraphEvent(EC_COMPLETE, S_OK, 0);
}

STDMETHODIMP MinimalSinkPin::BeginFlush() {
  LockHolder holder(lock);
  endOfStream = false;
  return BeginFlushLocked();
}

STDMETHODIMP MinimalSinkPin::QueryId(LPWSTR* id) {
  // With two-byte characters this allocates six bytes: two letters and the terminator. The caller
  // frees them with CoTaskMemFree.
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"In")));
  if (!*id) return E_OUTOFMEMORY;
  lstrcpyW(*id, L"In");
  return S_OK;
}

// The base is built before filterLock, so FilterCore's constructor gets the address of a lock that
// does not exist yet.
MinimalSink::MinimalSink() : FilterCore(nullptr, &filterLock, kMinimalSinkClassId) {}

MinimalSink::~MinimalSink() { pin.reset(); }

HRESULT MinimalSink::Create(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* filter = new (std::nothrow) MinimalSink();
  if (!filter) return E_OUTOFMEMORY;
  filter->AsBaseFilter()->AddRef();
  HRESULT result = S_OK;
  filter->pin.reset(new (std::nothrow) MinimalSinkPin(filter, &filter->filterLock, &result));
  if (!filter->pin || FAILED(result)) {
    filter->AsBaseFilter()->Release();
    return filter->pin ? result : E_OUTOFMEMORY;
  }
  *out = filter->AsBaseFilter();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MinimalSink::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) {
    return HandOutInterface(static_cast<IAMFilterMiscFlags*>(this), out);
  }
  return FilterCore::InnerQueryInterface(iid, out);
}

STDMETHODIMP MinimalSink::Stop() {
  LockHolder holder(lock);
  pin->AssumeLockHeld();  // the pin's lock is this filter's
  pin->endOfStream = false;
  return StopLocked();
}

STDMETHODIMP MinimalSink::Run(REFERENCE_TIME start) {
  bool ended;
  {
    LockHolder holder(lock);
    pin->AssumeLockHeld();  // the pin's lock is this filter's
    // A run that fails returns here with endOfStream still set, so a later Run can post it.
    RETURN_IF_FAILED(RunLocked(start));
    ended = pin->endOfStream;
    pin->endOfStream = false;
  }
  return ended ? PostGraphEvent(EC_COMPLETE, S_OK, 0) : S_OK;
}

STDMETHODIMP MinimalSink::GetState(DWORD /*timeoutMs*/, FILTER_STATE* out) {
  if (!out) return E_POINTER;
  *out = StateWithoutLock();  // no pause to complete: nothing is held
  return S_OK;
}

STDMETHODIMP MinimalSink::FindPin(LPCWSTR id, IPin** out) {
  if (!out || !id) return E_POINTER;
  *out = nullptr;
  // The id that QueryId gives, compared with case: "in" is not found.
  if (lstrcmpW(id, L"In") != 0) return VFW_E_NOT_FOUND;
  *out = pin->AsPin();
  (*out)->AddRef();
  return S_OK;
}

}  // namespace tacemo::bench
