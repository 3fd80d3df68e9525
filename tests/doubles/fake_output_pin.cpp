/*
 * Stands in for a DirectShow pin in tests: it logs the calls a caller makes on it and answers with
 * stored values and chosen results. An interface method usually takes the lock, passes its name
 * and arguments through Record, checks its pointers, and then reads or writes the shared fields.
 * IMediaSeeking and IMediaPosition work on the same fields, the latter converting to seconds. The
 * connection helpers run ReceiveConnection, then the type and peer, then the allocator, and only
 * after that can Deliver reach the input pin. Calls out to the peer are made with the lock
 * released.
 */
#include "doubles/fake_output_pin.h"

#include <objbase.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

#include "doubles/pcm_type.h"
#include "object/result.h"

namespace tacemo::testing {

namespace {

// The flags for playing backwards and for segments are not among these, so by default
// CheckCapabilities answers E_FAIL when asked for those alone.
constexpr DWORD kAllCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                   AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                   AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
// Stored positions count 100 ns units, the unit of TIME_FORMAT_MEDIA_TIME; 1.5 s is 15000000.
constexpr double kUnitsPerSecond = 10000000.0;

// The separator goes in only once something has been joined, so {"null", "0"} gives "null, 0" and
// a single part stays as it is.
std::string Join(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  return joined;
}

// StringFromGUID2 writes 38 characters, braces included, and a terminator, so 40 is enough. They
// are all ASCII, so narrowing each one loses nothing. The text is also the key under which
// QueryInterface counts its queries.
std::string GuidText(REFGUID guid) {
  wchar_t wide[40];
  StringFromGUID2(guid, wide, 40);
  std::string text;
  for (const wchar_t* c = wide; *c; ++c) text += static_cast<char>(*c);
  return text;
}

std::string Number(LONGLONG value) { return std::to_string(value); }

// An in/out pointer with the value it brought.
std::string InOut(const LONGLONG* pointer) {
  // Null has to be caught here because the value behind the pointer is read for the log before the
  // calling method makes its own null check.
  if (!pointer) return "null";
  return FakeOutputPin::PointerText(pointer) + "=" + Number(*pointer);
}

// The DWORD widens to LONGLONG on its way into Number, so flags with the top bit set still print
// as a positive decimal.
std::string InOut(const DWORD* pointer) {
  if (!pointer) return "null";
  return FakeOutputPin::PointerText(pointer) + "=" + Number(*pointer);
}

// Rounds to the nearest unit instead of truncating, so a product that lands a hair below a whole
// unit does not lose one. 0.5 s becomes 5000000.
LONGLONG ToUnits(REFTIME seconds) { return std::llround(seconds * kUnitsPerSecond); }
REFTIME ToSeconds(LONGLONG units) { return static_cast<double>(units) / kUnitsPerSecond; }

}  // namespace

// A null name becomes an empty one, since std::wstring cannot be built from a null pointer.
FakeOutputPin::FakeOutputPin(const wchar_t* pinName)
    : name(pinName ? pinName : L""),
      capabilities(kAllCapabilities),
      timeFormat(TIME_FORMAT_MEDIA_TIME) {}

// mediaType owns memory only while hasMediaType is true, so the flag decides whether there is
// anything to free.
FakeOutputPin::~FakeOutputPin() {
  LockHolder holder(&lock);
  if (hasMediaType) FreeMediaTypeFields(&mediaType);
}

std::string FakeOutputPin::PointerText(const void* pointer) {
  // Null is spelled out because what %p prints for it depends on the C runtime, and tests compare
  // this text.
  if (!pointer) return "null";
  char text[32];
  std::snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

// Compares the GUID's contents, not its address, so a caller's own copy of a known format still
// gets its name. Other GUIDs appear in braces as GuidText writes them.
std::string FakeOutputPin::FormatText(const GUID* format) {
  if (!format) return "null";
  static const struct {
    const GUID* guid;
    const char* name;
  } kNames[] = {
      {&TIME_FORMAT_NONE, "TIME_FORMAT_NONE"},
      {&TIME_FORMAT_FRAME, "TIME_FORMAT_FRAME"},
      {&TIME_FORMAT_BYTE, "TIME_FORMAT_BYTE"},
      {&TIME_FORMAT_SAMPLE, "TIME_FORMAT_SAMPLE"},
      {&TIME_FORMAT_FIELD, "TIME_FORMAT_FIELD"},
      {&TIME_FORMAT_MEDIA_TIME, "TIME_FORMAT_MEDIA_TIME"},
  };
  for (const auto& known : kNames) {
    if (IsEqualGUID(*format, *known.guid)) return known.name;
  }
  return GuidText(*format);
}

// 17 significant digits are enough to tell any two doubles apart, at the price of texts such as
// 0.10000000000000001 for 0.1; 1.0 gives "1".
std::string FakeOutputPin::DoubleText(double value) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

// Callers run this before their null checks, so calls that end in E_POINTER are logged too. The
// result is looked up even when logging is off. A method that drops the return value is not
// affected by SetResult.
HRESULT FakeOutputPin::Record(const char* method, const std::string& arguments) {
  if (logsCalls) calls.push_back(std::string(method) + "(" + arguments + ")");
  const auto chosen = results.find(method);
  return chosen == results.end() ? S_OK : chosen->second;
}

// Every wanted bit must be held; with several bits, holding just some of them gives false.
bool FakeOutputPin::HasCapability(DWORD held, DWORD wanted) { return (held & wanted) == wanted; }

// IUnknown

STDMETHODIMP FakeOutputPin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::string key = GuidText(iid);
  LockHolder holder(&lock);
  // Counted before the decision, so refused interfaces count as well; a call with a null out
  // pointer has already returned and does not.
  ++queries[key];
  // The IUnknown bases of the three interfaces are distinct, so a plain cast would be ambiguous.
  // Answering IUnknown through IPin each time also gives the one stable identity pointer COM
  // requires.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    *out = static_cast<IPin*>(this);
  } else if (IsEqualIID(iid, IID_IMediaSeeking) && offersSeeking) {
    *out = static_cast<IMediaSeeking*>(this);
  } else if (IsEqualIID(iid, IID_IMediaPosition) && offersPosition) {
    *out = static_cast<IMediaPosition*>(this);
  } else if (nullSeeking &&
             (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition))) {
    // Reached only for an interface that is currently withheld, because the branches above win
    // while it is offered. A test therefore needs OfferSeeking(false) or OfferPosition(false)
    // together with HandOutNullSeeking(true). No reference is added, as there is no pointer to
    // release.
    return S_OK;  // says yes and hands out nothing
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// IPin

STDMETHODIMP FakeOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
  Record("Connect", Join({PointerText(receivePin), PointerText(type)}));
  return E_NOTIMPL;
}

STDMETHODIMP FakeOutputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
  Record("ReceiveConnection", Join({PointerText(connector), PointerText(type)}));
  return E_NOTIMPL;
}

STDMETHODIMP FakeOutputPin::Disconnect() {
  // Declared before the holder, so it is destroyed after it: the peer's reference is dropped once
  // the lock is free, and a final release cannot run the peer's destructor under this lock.
  Microsoft::WRL::ComPtr<IPin> released;
  LockHolder holder(&lock);
  Record("Disconnect", "");
  // A second Disconnect ends here with S_FALSE, leaving the input pin and allocator fields
  // untouched.
  if (!peer) return S_FALSE;
  peer.Swap(released);
  // Decommit comes before the references go, so that a thread waiting in GetBuffer for a free
  // sample is woken with an error.
  if (allocator) allocator->Decommit();
  allocator.Reset();
  input.Reset();
  return S_OK;
}

// The answer depends only on the pointer and the peer; a result set for this method is not used.
// On success the caller owns the reference CopyTo adds.
STDMETHODIMP FakeOutputPin::ConnectedTo(IPin** pin) {
  LockHolder holder(&lock);
  Record("ConnectedTo", PointerText(pin));
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer.CopyTo(pin);
}

STDMETHODIMP FakeOutputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
  Record("ConnectionMediaType", PointerText(type));
  if (!type) return E_POINTER;
  // The peer decides, not the type: a type given by SetMediaType is not reported until a peer is
  // set. The blank structure leaves the caller nothing to free.
  if (!peer) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  // Connected by SetConnectedTo alone, or the type could not be copied: the call succeeds with an
  // empty type.
  if (!hasMediaType) {
    *type = AM_MEDIA_TYPE{};
    return S_OK;
  }
  // The caller receives its own copy of the type's fields and must free them.
  return CopyMediaTypeFields(type, mediaType);
}

STDMETHODIMP FakeOutputPin::QueryPinInfo(PIN_INFO* info) {
  LockHolder holder(&lock);
  Record("QueryPinInfo", PointerText(info));
  if (!info) return E_POINTER;
  info->pFilter = filter;
  // The caller must release pFilter when it is not null; the pin itself holds no reference on the
  // filter.
  if (filter) filter->AddRef();
  info->dir = direction;
  const size_t capacity = sizeof(info->achName) / sizeof(info->achName[0]);
  // wcsncpy writes no terminator when the name fills the space, so the last slot is kept free and
  // set by hand; longer names are cut.
  std::wcsncpy(info->achName, name.c_str(), capacity - 1);
  info->achName[capacity - 1] = L'\0';
  return S_OK;
}

STDMETHODIMP FakeOutputPin::QueryDirection(PIN_DIRECTION* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("QueryDirection", PointerText(out));
  if (!out) return E_POINTER;
  if (FAILED(result)) return result;
  *out = direction;
  return result;
}

STDMETHODIMP FakeOutputPin::QueryId(LPWSTR* id) {
  LockHolder holder(&lock);
  Record("QueryId", PointerText(id));
  if (!id) return E_POINTER;
  // Includes the terminator: "Out" takes 4 characters, 8 bytes. The caller frees the block with
  // CoTaskMemFree.
  const size_t bytes = (name.size() + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, name.c_str(), bytes);
  return S_OK;
}

// Accepts any type by default, a null one included; SetResult with S_FALSE or a failure makes it
// refuse.
STDMETHODIMP FakeOutputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
  return Record("QueryAccept", PointerText(type));
}

STDMETHODIMP FakeOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  LockHolder holder(&lock);
  Record("EnumMediaTypes", PointerText(types));
  if (types) *types = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP FakeOutputPin::QueryInternalConnections(IPin** pins, ULONG* count) {
  LockHolder holder(&lock);
  Record("QueryInternalConnections", Join({PointerText(pins), PointerText(count)}));
  return E_NOTIMPL;
}

// Data flows from an output pin to an input pin, so this and the flush and segment calls below are
// wrong on an output pin; they are logged and refused whatever result is set.
STDMETHODIMP FakeOutputPin::EndOfStream() {
  LockHolder holder(&lock);
  Record("EndOfStream", "");
  return E_UNEXPECTED;
}

STDMETHODIMP FakeOutputPin::BeginFlush() {
  LockHolder holder(&lock);
  Record("BeginFlush", "");
  return E_UNEXPECTED;
}

STDMETHODIMP FakeOutputPin::EndFlush() {
  LockHolder holder(&lock);
  Record("EndFlush", "");
  return E_UNEXPECTED;
}

STDMETHODIMP FakeOutputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double segmentRate) {
  LockHolder holder(&lock);
  Record("NewSegment", Join({Number(start), Number(stop), DoubleText(segmentRate)}));
  return E_UNEXPECTED;
}

// IMediaSeeking

STDMETHODIMP FakeOutputPin::GetCapabilities(DWORD* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("GetCapabilities", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = capabilities;
  return result;
}

STDMETHODIMP FakeOutputPin::CheckCapabilities(DWORD* inOut) {
  LockHolder holder(&lock);
  // Asked before Record because its S_OK could mean either a chosen result or none, and a chosen
  // S_OK must override the computed answer.
  const bool chosen = results.count("CheckCapabilities") != 0;
  HRESULT result = Record("CheckCapabilities", InOut(inOut));
  if (!inOut) return E_POINTER;
  const DWORD kept = *inOut & capabilities;
  // With the default capabilities, asking for CanSeekForwards and CanPlayBackwards keeps the first
  // and gives S_FALSE; asking for CanPlayBackwards alone gives E_FAIL and leaves the caller's
  // flags as they were. Asking for nothing gives S_OK.
  if (!chosen) result = kept == *inOut ? S_OK : kept != 0 ? S_FALSE : E_FAIL;
  if (SUCCEEDED(result)) *inOut = kept;
  return result;
}

// Each non-null format counts as supported unless a result is set, whatever the current time
// format is.
STDMETHODIMP FakeOutputPin::IsFormatSupported(const GUID* format) {
  LockHolder holder(&lock);
  const HRESULT result = Record("IsFormatSupported", FormatText(format));
  return format ? result : E_POINTER;
}

STDMETHODIMP FakeOutputPin::QueryPreferredFormat(GUID* format) {
  LockHolder holder(&lock);
  const HRESULT result = Record("QueryPreferredFormat", PointerText(format));
  if (!format) return E_POINTER;
  if (SUCCEEDED(result)) *format = timeFormat;
  return result;
}

STDMETHODIMP FakeOutputPin::GetTimeFormat(GUID* format) {
  LockHolder holder(&lock);
  const HRESULT result = Record("GetTimeFormat", PointerText(format));
  if (!format) return E_POINTER;
  if (SUCCEEDED(result)) *format = timeFormat;
  return result;
}

STDMETHODIMP FakeOutputPin::IsUsingTimeFormat(const GUID* format) {
  LockHolder holder(&lock);
  // As in CheckCapabilities, a chosen result of any kind replaces the comparison with the current
  // format.
  const bool chosen = results.count("IsUsingTimeFormat") != 0;
  const HRESULT result = Record("IsUsingTimeFormat", FormatText(format));
  if (!format) return E_POINTER;
  if (chosen) return result;
  return IsEqualGUID(*format, timeFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP FakeOutputPin::SetTimeFormat(const GUID* format) {
  LockHolder holder(&lock);
  const HRESULT result = Record("SetTimeFormat", FormatText(format));
  if (!format) return E_POINTER;
  // Only the format changes; stored positions keep their numbers and are not converted.
  // QueryPreferredFormat reports the new format too.
  if (SUCCEEDED(result)) timeFormat = *format;
  return result;
}

STDMETHODIMP FakeOutputPin::GetDuration(LONGLONG* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("GetDuration", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = duration;
  return result;
}

STDMETHODIMP FakeOutputPin::GetStopPosition(LONGLONG* out) {
  // Runs before the lock is taken and before the call is logged: while a hook blocks, other
  // threads can still use the pin, and a call the hook fails leaves no log entry. A success code
  // from the hook is dropped in favour of the chosen result.
  RETURN_IF_FAILED(RunCallHook("GetStopPosition"));
  LockHolder holder(&lock);
  const HRESULT result = Record("GetStopPosition", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = stopPosition;
  return result;
}

STDMETHODIMP FakeOutputPin::GetCurrentPosition(LONGLONG* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("GetCurrentPosition", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = currentPosition;
  return result;
}

STDMETHODIMP FakeOutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source, const GUID* sourceFormat) {
  RETURN_IF_FAILED(RunCallHook("ConvertTimeFormat"));
  LockHolder holder(&lock);
  const HRESULT result =
      Record("ConvertTimeFormat", Join({PointerText(target), FormatText(targetFormat),
                                        Number(source), FormatText(sourceFormat)}));
  if (!target) return E_POINTER;
  // The two formats are only logged and do not influence the value. The conversion function runs
  // under the pin's lock, unlike the call hook above.
  if (SUCCEEDED(result)) *target = conversion ? conversion(source) : source;
  return result;
}

STDMETHODIMP FakeOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) {
  LockHolder holder(&lock);
  const HRESULT result = Record(
      "SetPositions", Join({InOut(current), Number(currentFlags), InOut(stop), Number(stopFlags)}));
  // By default storesPositions is false, so the call ends here and a null pointer is accepted
  // whatever the flags say.
  if (FAILED(result) || !storesPositions) return result;
  // The mask isolates the positioning mode from the other flag bits. With absolute positioning for
  // current at 100 and no positioning for stop, currentPosition becomes 100, stopPosition stays,
  // and stop may be null. The value is stored as given in each mode.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
    if (!current) return E_POINTER;
    currentPosition = *current;
  }
  if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
    if (!stop) return E_POINTER;
    stopPosition = *stop;
  }
  return result;
}

STDMETHODIMP FakeOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  LockHolder holder(&lock);
  const HRESULT result = Record("GetPositions", Join({PointerText(current), PointerText(stop)}));
  if (FAILED(result)) return result;
  // Either pointer may be null; the caller then gets just the other value.
  if (current) *current = currentPosition;
  if (stop) *stop = stopPosition;
  return result;
}

STDMETHODIMP FakeOutputPin::GetAvailable(LONGLONG* earliestOut, LONGLONG* latestOut) {
  LockHolder holder(&lock);
  const HRESULT result =
      Record("GetAvailable", Join({PointerText(earliestOut), PointerText(latestOut)}));
  if (FAILED(result)) return result;
  if (earliestOut) *earliestOut = earliest;
  if (latestOut) *latestOut = latest;
  return result;
}

STDMETHODIMP FakeOutputPin::SetRate(double newRate) {
  LockHolder holder(&lock);
  const HRESULT result = Record("SetRate", DoubleText(newRate));
  if (SUCCEEDED(result)) rate = newRate;
  return result;
}

STDMETHODIMP FakeOutputPin::GetRate(double* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("GetRate", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = rate;
  return result;
}

STDMETHODIMP FakeOutputPin::GetPreroll(LONGLONG* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("GetPreroll", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = preroll;
  return result;
}

// IDispatch

STDMETHODIMP FakeOutputPin::GetTypeInfoCount(UINT* count) {
  // IMediaPosition derives from IDispatch, so these four must exist for the class to be complete.
  // They neither take the lock nor appear in the log.
  if (count) *count = 0;
  return E_NOTIMPL;
}

STDMETHODIMP FakeOutputPin::GetTypeInfo(UINT /*index*/, LCID /*locale*/, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP FakeOutputPin::GetIDsOfNames(REFIID /*iid*/, LPOLESTR* /*names*/, UINT /*nameCount*/,
                                          LCID /*locale*/, DISPID* /*ids*/) {
  return E_NOTIMPL;
}

STDMETHODIMP FakeOutputPin::Invoke(DISPID /*member*/, REFIID /*iid*/, LCID /*locale*/,
                                   WORD /*flags*/, DISPPARAMS* /*params*/, VARIANT* /*result*/,
                                   EXCEPINFO* /*exception*/, UINT* /*argumentError*/) {
  return E_NOTIMPL;
}

// IMediaPosition

STDMETHODIMP FakeOutputPin::get_Duration(REFTIME* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("get_Duration", PointerText(out));
  if (!out) return E_POINTER;
  // Reads the same field as GetDuration: a stored 25000000 is reported here as 2.5.
  if (SUCCEEDED(result)) *out = ToSeconds(duration);
  return result;
}

STDMETHODIMP FakeOutputPin::put_CurrentPosition(REFTIME time) {
  LockHolder holder(&lock);
  const HRESULT result = Record("put_CurrentPosition", DoubleText(time));
  // Takes effect without StorePositions, which governs only SetPositions; GetCurrentPosition then
  // sees the new value in units.
  if (SUCCEEDED(result)) currentPosition = ToUnits(time);
  return result;
}

STDMETHODIMP FakeOutputPin::get_CurrentPosition(REFTIME* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("get_CurrentPosition", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = ToSeconds(currentPosition);
  return result;
}

STDMETHODIMP FakeOutputPin::get_StopTime(REFTIME* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("get_StopTime", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = ToSeconds(stopPosition);
  return result;
}

STDMETHODIMP FakeOutputPin::put_StopTime(REFTIME time) {
  LockHolder holder(&lock);
  const HRESULT result = Record("put_StopTime", DoubleText(time));
  if (SUCCEEDED(result)) stopPosition = ToUnits(time);
  return result;
}

STDMETHODIMP FakeOutputPin::get_PrerollTime(REFTIME* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("get_PrerollTime", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = ToSeconds(preroll);
  return result;
}

STDMETHODIMP FakeOutputPin::put_PrerollTime(REFTIME time) {
  LockHolder holder(&lock);
  const HRESULT result = Record("put_PrerollTime", DoubleText(time));
  if (SUCCEEDED(result)) preroll = ToUnits(time);
  return result;
}

STDMETHODIMP FakeOutputPin::put_Rate(double newRate) {
  LockHolder holder(&lock);
  const HRESULT result = Record("put_Rate", DoubleText(newRate));
  // Shares its field with SetRate, so a rate put through one interface is read back through both.
  if (SUCCEEDED(result)) rate = newRate;
  return result;
}

STDMETHODIMP FakeOutputPin::get_Rate(double* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("get_Rate", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) *out = rate;
  return result;
}

STDMETHODIMP FakeOutputPin::CanSeekForward(LONG* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("CanSeekForward", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) {
    *out = HasCapability(capabilities, AM_SEEKING_CanSeekForwards) ? -1 : 0;  // OATRUE, OAFALSE
  }
  return result;
}

STDMETHODIMP FakeOutputPin::CanSeekBackward(LONG* out) {
  LockHolder holder(&lock);
  const HRESULT result = Record("CanSeekBackward", PointerText(out));
  if (!out) return E_POINTER;
  if (SUCCEEDED(result)) {
    *out = HasCapability(capabilities, AM_SEEKING_CanSeekBackwards) ? -1 : 0;  // OATRUE, OAFALSE
  }
  return result;
}

// Settings and observations

void FakeOutputPin::OfferSeeking(bool offered) {
  LockHolder holder(&lock);
  offersSeeking = offered;
}

void FakeOutputPin::OfferPosition(bool offered) {
  LockHolder holder(&lock);
  offersPosition = offered;
}

void FakeOutputPin::HandOutNullSeeking(bool enabled) {
  LockHolder holder(&lock);
  nullSeeking = enabled;
}

void FakeOutputPin::SetDirection(PIN_DIRECTION reported) {
  LockHolder holder(&lock);
  direction = reported;
}

void FakeOutputPin::StorePositions(bool store) {
  LockHolder holder(&lock);
  storesPositions = store;
}

void FakeOutputPin::SetCallHook(const char* method, std::function<HRESULT()> hook) {
  LockHolder holder(&lock);
  // An empty std::function must be erased, not stored, because RunCallHook calls whatever it
  // finds.
  if (hook) {
    callHooks[method] = std::move(hook);
  } else {
    callHooks.erase(method);
  }
}

HRESULT FakeOutputPin::RunCallHook(const char* method) {
  std::function<HRESULT()> hook;
  {
    LockHolder holder(&lock);
    const auto found = callHooks.find(method);
    if (found == callHooks.end()) return S_OK;
    // The copy lets the hook run after the lock is left, and keeps it alive if SetCallHook
    // replaces or removes it meanwhile. Removing a hook does not wait for one that is already
    // running.
    hook = found->second;
  }
  return hook();
}

void FakeOutputPin::KeepCallLog(bool keep) {
  LockHolder holder(&lock);
  // Entries logged so far stay until ClearCalls.
  logsCalls = keep;
}

void FakeOutputPin::SetConnectedTo(IPin* newPeer) {
  // Takes the new reference before the lock. Being declared ahead of the holder, it outlives it,
  // which is what delays the release of the old peer. Unlike Disconnect, setting null here leaves
  // the input pin and allocator in place.
  Microsoft::WRL::ComPtr<IPin> replaced(newPeer);
  LockHolder holder(&lock);
  peer.Swap(replaced);  // the old peer is released after the lock is left
}

HRESULT FakeOutputPin::ConnectTo(IPin* receiver, const AM_MEDIA_TYPE& type) {
  // Not under the lock: the receiver calls back (QueryDirection and the like).
  const HRESULT result = receiver->ReceiveConnection(this, &type);
  if (FAILED(result)) return result;
  // The type goes in before the peer, because ConnectionMediaType starts answering as soon as a
  // peer is set. Until then the receiver, calling back from ReceiveConnection, still finds a fresh
  // pin unconnected.
  SetMediaType(type);
  SetConnectedTo(receiver);
  return result;
}

HRESULT FakeOutputPin::ConnectWithAllocator(IPin* receiver, const AM_MEDIA_TYPE& type,
                                            const AllocatorRequest& request) {
  if (!receiver) return E_POINTER;
  // Checked first so that an existing connection is left as it is and its allocator is not
  // replaced.
  if (ConnectedPeer()) return VFW_E_ALREADY_CONNECTED;
  RETURN_IF_FAILED(ConnectTo(receiver, type));
  HRESULT result = receiver->QueryInterface(IID_PPV_ARGS(&input));
  if (SUCCEEDED(result)) result = SetUpAllocator(request);
  // By now both pins consider themselves connected, so both must be undone. Disconnect also clears
  // the input pin obtained above; the error returned is the first one, not that of the cleanup.
  if (FAILED(result)) {
    receiver->Disconnect();
    Disconnect();
  }
  return result;
}

HRESULT FakeOutputPin::SetUpAllocator(const AllocatorRequest& request) {
  Microsoft::WRL::ComPtr<IMemAllocator> chosen;
  // Falls back to a new allocator in three cases: the request does not want the input pin's,
  // GetAllocator fails, or it succeeds with null.
  if (!request.preferInputAllocator || FAILED(input->GetAllocator(&chosen)) || !chosen) {
    RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(chosen.ReleaseAndGetAddressOf())));
  }
  long bytes = request.bufferBytes;
  // The lock covers only this reading of mediaType and is left before the calls on the allocator
  // and the input pin. 100000 units are 10 ms, which for 48 kHz 16-bit stereo is 1920 bytes; a
  // type without a complete WAVEFORMATEX gets 4096.
  if (bytes <= 0) {
    LockHolder holder(&lock);
    const bool wave = IsEqualGUID(mediaType.formattype, FORMAT_WaveFormatEx) &&
                      mediaType.cbFormat >= sizeof(WAVEFORMATEX) && mediaType.pbFormat;
    bytes =
        wave ? PcmBytes(*reinterpret_cast<const WAVEFORMATEX*>(mediaType.pbFormat), 100000) : 4096;
  }
  // Buffer count, buffer size, an alignment of 1 (none) and no prefix bytes.
  ALLOCATOR_PROPERTIES wanted = {request.buffers, bytes, 1, 0};
  ALLOCATOR_PROPERTIES actual = {};
  // The order matters: an allocator refuses new properties once committed, and the input pin
  // should learn of the allocator before samples can be taken from it.
  RETURN_IF_FAILED(chosen->SetProperties(&wanted, &actual));
  RETURN_IF_FAILED(input->NotifyAllocator(chosen.Get(), FALSE));
  if (request.commit) RETURN_IF_FAILED(chosen->Commit());
  // Kept only when each step has succeeded; on an earlier return the local pointer drops its
  // reference and the field is unchanged.
  allocator.Swap(chosen);
  return S_OK;
}

HRESULT FakeOutputPin::DisconnectBoth() {
  Microsoft::WRL::ComPtr<IPin> connected;
  {
    LockHolder holder(&lock);
    // A reference of its own keeps the peer alive through the call below, which is made without
    // the lock because the peer may call back into this pin.
    connected = peer;
  }
  if (!connected) return S_FALSE;
  // If the peer refuses, this pin stays connected and keeps its allocator.
  RETURN_IF_FAILED(connected->Disconnect());
  return Disconnect();
}

HRESULT FakeOutputPin::Deliver(IMediaSample* sample) {
  // Read without the lock and without an added reference, so the connection must stand until
  // Receive returns. Receive may block, and holding the lock here would stall the other calls on
  // the pin meanwhile.
  IMemInputPin* connectedInput = input.Get();
  return connectedInput ? connectedInput->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT FakeOutputPin::DeliverEndOfStream() {
  Microsoft::WRL::ComPtr<IPin> connected;
  {
    LockHolder holder(&lock);
    connected = peer;
  }
  // Needs only a peer, so it also works after SetConnectedTo, whereas Deliver needs the input pin
  // that ConnectWithAllocator obtains.
  return connected ? connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}

void FakeOutputPin::SetMediaType(const AM_MEDIA_TYPE& type) {
  LockHolder holder(&lock);
  // The old fields are freed first, so type must not refer to this pin's own stored type. If the
  // copy fails, the pin is left without a type and nothing is freed later.
  if (hasMediaType) FreeMediaTypeFields(&mediaType);
  hasMediaType = SUCCEEDED(CopyMediaTypeFields(&mediaType, type));
}

void FakeOutputPin::SetFilter(IBaseFilter* newFilter) {
  LockHolder holder(&lock);
  // No reference is taken, so the filter must outlive its use here or be cleared with a null.
  filter = newFilter;
}

void FakeOutputPin::SetResult(const char* method, HRESULT result) {
  LockHolder holder(&lock);
  // The name must match the method's own spelling: GetDuration and get_Duration are separate
  // entries. Setting S_OK does not remove the entry, so CheckCapabilities and IsUsingTimeFormat
  // keep returning it instead of computing an answer.
  results[method] = result;
}

// This setter and those below write the fields directly: nothing is logged and no chosen result
// applies, unlike the interface methods that change the same values.
void FakeOutputPin::SetCapabilities(DWORD newCapabilities) {
  LockHolder holder(&lock);
  capabilities = newCapabilities;
}

void FakeOutputPin::SetTimeFormatValue(const GUID& format) {
  LockHolder holder(&lock);
  timeFormat = format;
}

void FakeOutputPin::SetDuration(LONGLONG value) {
  LockHolder holder(&lock);
  duration = value;
}

void FakeOutputPin::SetStopPosition(LONGLONG value) {
  LockHolder holder(&lock);
  stopPosition = value;
}

void FakeOutputPin::SetCurrentPosition(LONGLONG value) {
  LockHolder holder(&lock);
  currentPosition = value;
}

void FakeOutputPin::SetAvailable(LONGLONG earliestValue, LONGLONG latestValue) {
  LockHolder holder(&lock);
  earliest = earliestValue;
  latest = latestValue;
}

void FakeOutputPin::SetRateValue(double value) {
  LockHolder holder(&lock);
  rate = value;
}

void FakeOutputPin::SetPreroll(LONGLONG value) {
  LockHolder holder(&lock);
  preroll = value;
}

void FakeOutputPin::SetConversion(std::function<LONGLONG(LONGLONG)> newConversion) {
  LockHolder holder(&lock);
  conversion = std::move(newConversion);
}

std::vector<std::string> FakeOutputPin::Calls() {
  LockHolder holder(&lock);
  return calls;
}

std::vector<std::string> FakeOutputPin::CallsOf(const char* method) {
  // The parenthesis makes the match exact: without it "Connect" would also find ConnectedTo and
  // ConnectionMediaType.
  const std::string prefix = std::string(method) + "(";
  LockHolder holder(&lock);
  std::vector<std::string> matching;
  for (const std::string& call : calls) {
    if (call.compare(0, prefix.size(), prefix) == 0) matching.push_back(call);
  }
  return matching;
}

void FakeOutputPin::ClearCalls() {
  LockHolder holder(&lock);
  // Only the log is emptied; QueryInterface counts and chosen results remain.
  calls.clear();
}

int FakeOutputPin::QueryCount(REFIID iid) {
  const std::string key = GuidText(iid);
  LockHolder holder(&lock);
  const auto found = queries.find(key);
  return found == queries.end() ? 0 : found->second;
}

IPin* FakeOutputPin::ConnectedPeer() {
  LockHolder holder(&lock);
  // The pointer is good only while the connection stands, since the lock no longer protects it
  // once this returns.
  return peer.Get();
}

// Its ReceiveConnection still answers E_NOTIMPL, so ConnectTo cannot connect to it; a test sets
// its peer with SetConnectedTo.
Microsoft::WRL::ComPtr<FakeOutputPin> MakeInputPinDouble() {
  auto pin = MakeDouble<FakeOutputPin>(L"In");
  // A failed creation is passed on as null for the caller to check.
  if (!pin) return pin;
  pin->SetDirection(PINDIR_INPUT);
  pin->OfferSeeking(false);
  pin->OfferPosition(false);
  return pin;
}

}  // namespace tacemo::testing
