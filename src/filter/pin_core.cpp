#include "filter/pin_core.h"

#include <vfwmsgs.h>

#include <cwchar>
#include <new>

#include "filter/filter_core.h"
#include "filter/media_type_enumerator.h"
#include "object/result.h"

namespace tacemo {

namespace {

// E_FAIL, E_INVALIDARG and VFW_E_TYPE_NOT_ACCEPTED say only that a type did not
// suit; any other failure is worth reporting over them.
bool IsSpecificFailure(HRESULT result) {
  return FAILED(result) && result != E_FAIL && result != E_INVALIDARG &&
         result != VFW_E_TYPE_NOT_ACCEPTED;
}

// What a refusal by AcceptsMediaType is reported as.
HRESULT RefusalResult(HRESULT accepted) {
  // S_FALSE is a success code but still a refusal, so it must become a failure or callers testing
  // SUCCEEDED would take the type as accepted. S_FALSE and E_FAIL both turn into
  // VFW_E_TYPE_NOT_ACCEPTED, while E_OUTOFMEMORY passes through.
  if (SUCCEEDED(accepted) || !IsSpecificFailure(accepted)) return VFW_E_TYPE_NOT_ACCEPTED;
  return accepted;
}

// Whether a type handed out by an enumerator fits a partial type. The view
// borrows the type's block and gives it back before its destructor runs.
bool MatchesPartialType(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE& partial) {
  MediaTypeRecord view;
  // Assigning through the base structure copies the plain members only, so the format block is
  // shared with the candidate, not duplicated.
  static_cast<AM_MEDIA_TYPE&>(view) = candidate;
  const BOOL matches = view.MatchesPattern(partial);
  view.pUnk = nullptr;
  view.cbFormat = 0;
  view.pbFormat = nullptr;
  return matches != FALSE;
}

// Declared before a public method's LockHolder, so that it runs once the
// lock is left: releases what the call retired under it.
class ReleaseRetiredOnExit {
 public:
  explicit ReleaseRetiredOnExit(PinCore* pin) : pin(pin) {}
  ~ReleaseRetiredOnExit() { pin->ReleaseRetired(); }
  ReleaseRetiredOnExit(const ReleaseRetiredOnExit&) = delete;
  ReleaseRetiredOnExit& operator=(const ReleaseRetiredOnExit&) = delete;

 private:
  PinCore* const pin;  // not owned
};

}  // namespace

PinCore::PinCore(FilterCore* owner, CriticalLock* filterLock, HRESULT* /*result: for derived pins*/,
                 const wchar_t* pinName, PIN_DIRECTION pinDirection)
    : RefCountedUnknown(nullptr),
      lock(filterLock),
      filter(owner),
      direction(pinDirection),
      runtimeError(false),
      reconnectWhileActive(false),
      tryOwnTypesFirst(false),
      qualitySink(nullptr),
      typesVersion(1) {
  if (pinName) {
    const size_t length = std::wcslen(pinName);
    name.reset(new (std::nothrow) wchar_t[length + 1]);
    if (name) std::wmemcpy(name.get(), pinName, length + 1);
  }
}

PinCore::~PinCore() {
  // A filter destroyed while still connected must not keep its peer's filter
  // alive for ever.
  connectedPin.Reset();
  name.reset();
}

HRESULT STDMETHODCALLTYPE PinCore::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IPin)) return HandOutInterface(static_cast<IPin*>(this), out);
  if (IsEqualIID(iid, IID_IQualityControl)) {
    return HandOutInterface(static_cast<IQualityControl*>(this), out);
  }
  return RefCountedUnknown::InnerQueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE PinCore::InnerAddRef() {
  // Without an owning filter the pin falls back on its own count; InnerRelease makes the same
  // choice, so the two stay balanced.
  if (!filter) return RefCountedUnknown::InnerAddRef();
  return filter->AsBaseFilter()->AddRef();
}

ULONG STDMETHODCALLTYPE PinCore::InnerRelease() {
  if (!filter) return RefCountedUnknown::InnerRelease();
  return filter->AsBaseFilter()->Release();
}

LONG PinCore::TypesVersion() { return typesVersion; }

HRESULT PinCore::OnRun(REFERENCE_TIME /*start*/) { return S_OK; }

HRESULT PinCore::SetConnectionType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return connectionType.Assign(*type);
}

HRESULT PinCore::VetPeer(IPin* peer) {
  if (!peer) return E_POINTER;
  PIN_DIRECTION peerDirection;
  // Only a peer known to have the same direction is refused; one whose QueryDirection fails passes
  // this check.
  if (SUCCEEDED(peer->QueryDirection(&peerDirection)) && peerDirection == direction) {
    return VFW_E_INVALID_DIRECTION;
  }
  return S_OK;
}

HRESULT PinCore::OnConnected(IPin* /*peer*/) { return S_OK; }

// Any answer but S_OK ends an enumeration, so a pin that does not override this offers an empty
// type list.
HRESULT PinCore::ProposedType(LONG /*index*/, MediaTypeRecord* /*type*/) { return E_UNEXPECTED; }

STDMETHODIMP PinCore::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  if (type && HasMissingFormatBlock(type)) return E_INVALIDARG;
  const ReleaseRetiredOnExit releaseRetired(this);
  LockHolder holder(lock);
  filter->AssumeLockHeld();  // the pin's lock is its filter's
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter->state != State_Stopped && !reconnectWhileActive) return VFW_E_NOT_STOPPED;
  const HRESULT result = NegotiateMediaType(receiver, type);
  if (FAILED(result)) {
    OnDisconnect();
    return result;
  }
  return S_OK;
}

HRESULT PinCore::NegotiateMediaType(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (type) {
    MediaTypeRecord given;
    // Only the GUIDs decide whether the type is partial; no copy is needed.
    given.majortype = type->majortype;
    given.formattype = type->formattype;
    if (!given.HasWildcards()) return TryConnection(receiver, type);
  }
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    const bool ownTypes = (pass == 0) == tryOwnTypesFirst;
    Microsoft::WRL::ComPtr<IEnumMediaTypes> types;
    const HRESULT enumerated =
        ownTypes ? AsPin()->EnumMediaTypes(&types) : receiver->EnumMediaTypes(&types);
    if (FAILED(enumerated) || !types) continue;
    const HRESULT tried = TryTypeList(receiver, type, types.Get());
    // The receiver's enumerator is the receiver's object (and this pin's own
    // holds this pin): released once the lock is left, as the peer is.
    retired.Take(types);
    if (SUCCEEDED(tried)) return S_OK;
    // A list that held nothing suitable says no more than the default does,
    // and must not hide the other list's specific failure.
    if (IsSpecificFailure(tried) && tried != VFW_E_NO_ACCEPTABLE_TYPES) result = tried;
  }
  return result;
}

// Tries the candidates in list order until one connects. When none does, the first specific
// failure is returned, so later plain refusals do not hide it.
HRESULT PinCore::TryTypeList(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  RETURN_IF_FAILED(types->Reset());
  HRESULT remembered = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &candidate, &fetched) != S_OK || !candidate) {
      // A peer that says S_OK but hands nothing over has no more types.
      return FAILED(remembered) ? remembered : VFW_E_NO_ACCEPTABLE_TYPES;
    }
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    if (!partial || MatchesPartialType(*candidate, *partial)) {
      result = TryConnection(receiver, candidate);
      if (IsSpecificFailure(result) && SUCCEEDED(remembered)) remembered = result;
    }
    // The candidate belongs to this loop whether or not it was tried, so it is freed before either
    // leaving or fetching the next.
    DestroyTaskMediaType(candidate);
    if (result == S_OK) return S_OK;
  }
}

HRESULT PinCore::TryConnection(IPin* receiver, const AM_MEDIA_TYPE* type) {
  HRESULT result = VetPeer(receiver);
  if (FAILED(result)) {
    OnDisconnect();
    return result;
  }
  if (HasMissingFormatBlock(type)) {
    result = VFW_E_TYPE_NOT_ACCEPTED;
  } else if (const HRESULT accepted = AcceptsMediaType(type); accepted != S_OK) {
    result = RefusalResult(accepted);
  } else {
    connectedPin = receiver;
    result = SetConnectionType(type);
    if (SUCCEEDED(result)) result = receiver->ReceiveConnection(AsPin(), type);
    if (SUCCEEDED(result)) {
      result = OnConnected(receiver);
      if (SUCCEEDED(result)) return result;
      receiver->Disconnect();
    }
  }
  // OnDisconnect sees the peer still recorded, unlike in ReceiveConnection.
  OnDisconnect();
  retired.Take(connectedPin);
  return result;
}

STDMETHODIMP PinCore::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  if (HasMissingFormatBlock(type)) return E_INVALIDARG;
  const ReleaseRetiredOnExit releaseRetired(this);
  LockHolder holder(lock);
  filter->AssumeLockHeld();
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter->state != State_Stopped && !reconnectWhileActive) return VFW_E_NOT_STOPPED;
  HRESULT result = VetPeer(connector);
  if (FAILED(result)) {
    OnDisconnect();
    return result;
  }
  const HRESULT accepted = AcceptsMediaType(type);
  if (accepted != S_OK) {
    OnDisconnect();
    return RefusalResult(accepted);
  }
  connectedPin = connector;
  result = SetConnectionType(type);
  if (SUCCEEDED(result)) result = OnConnected(connector);
  if (SUCCEEDED(result)) return S_OK;
  retired.Take(connectedPin);
  OnDisconnect();
  return result;
}

STDMETHODIMP PinCore::Disconnect() {
  const ReleaseRetiredOnExit releaseRetired(this);
  LockHolder holder(lock);
  filter->AssumeLockHeld();
  if (filter->state != State_Stopped) return VFW_E_NOT_STOPPED;
  return DropConnection();
}

HRESULT PinCore::DropConnection() {
  if (!IsConnected()) return S_FALSE;
  RETURN_IF_FAILED(OnDisconnect());
  retired.Take(connectedPin);
  return S_OK;
}

void PinCore::ReleaseRetired() {
  ReleaseAfterLock leaving;  // destroyed after the holder: out of the lock
  LockHolder holder(lock);
  // The common case, a call that let go of nothing, costs no more.
  if (!retired.Empty()) leaving.TakeAll(&retired);
}

STDMETHODIMP PinCore::ConnectedTo(IPin** out) {
  if (!out) return E_POINTER;
  connectedPin.CopyTo(out);  // null when not connected
  return *out ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP PinCore::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  LockHolder holder(lock);
  if (!IsConnected()) {
    // The caller's structure is filled even on this failure, so it holds no leftover pointers that
    // a later cleanup might free.
    SetMediaTypeDefaults(type);
    return VFW_E_NOT_CONNECTED;
  }
  const HRESULT result = DuplicateMediaType(type, &connectionType);
  // A caller told of a failure owns nothing: take back the pUnk reference.
  if (FAILED(result)) ReleaseMediaTypeContents(type);
  return result;
}

STDMETHODIMP PinCore::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter ? filter->AsBaseFilter() : nullptr;
  // This reference passes to the caller, who must release pFilter.
  if (info->pFilter) info->pFilter->AddRef();
  const size_t capacity = sizeof(info->achName) / sizeof(info->achName[0]);
  size_t length = 0;
  if (name) {
    // Stops one short of the capacity to leave room for the terminator: with 128 elements at most
    // 127 characters are copied, and longer names are cut.
    while (length + 1 < capacity && name[length] != L'\0') {
      info->achName[length] = name[length];
      ++length;
    }
  }
  info->achName[length] = L'\0';
  info->dir = direction;
  return S_OK;
}

STDMETHODIMP PinCore::QueryDirection(PIN_DIRECTION* out) {
  if (!out) return E_POINTER;
  *out = direction;
  return S_OK;
}

STDMETHODIMP PinCore::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (HasMissingFormatBlock(type)) return S_FALSE;
  const HRESULT accepted = AcceptsMediaType(type);
  // Failures become S_FALSE, so a caller sees a plain no, whatever reason AcceptsMediaType gave.
  return FAILED(accepted) ? S_FALSE : accepted;
}

STDMETHODIMP PinCore::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) MediaTypeEnumerator(this, nullptr);
  // The enumerator starts with one reference, which the caller now owns.
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP PinCore::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) {
  // By IPin convention E_NOTIMPL says that every input pin of the filter connects to every output
  // pin.
  return E_NOTIMPL;
}

STDMETHODIMP PinCore::EndOfStream() { return S_OK; }

STDMETHODIMP PinCore::NewSegment(REFERENCE_TIME /*start*/, REFERENCE_TIME /*stop*/,
                                 double /*rate*/) {
  return S_OK;
}

FILTER_STATE PinCore::FilterState() const {
  filter->AssumeLockHeld();  // the same lock
  return filter->state;
}

STDMETHODIMP PinCore::SetSink(IQualityControl* sink) {
  LockHolder holder(lock);
  // Replaces any earlier sink, and null clears it. As no reference is held, the sink must be
  // cleared before it goes away.
  qualitySink = sink;
  return S_OK;
}

}  // namespace tacemo
