#pragma once

#include <windows.h>

#include <control.h>
#include <strmif.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "object/critical_lock.h"

// The automation booleans of IMediaPosition::CanSeekForward and
// CanSeekBackward, which these headers lack.
#ifndef OATRUE
#define OATRUE (-1)
#endif
#ifndef OAFALSE
#define OAFALSE (0)
#endif

namespace tacemo::testing {

// How FakeOutputPin::ConnectWithAllocator sets up the allocator.
struct AllocatorRequest {
  long buffers = 4;
  long bufferBytes = 0;              // 0: 10 ms of the connection's format
  bool preferInputAllocator = true;  // the input pin's GetAllocator before a new one
  bool commit = true;                // commit it after NotifyAllocator
};

// An upstream output pin that offers IMediaSeeking and IMediaPosition (either
// can be withheld from QueryInterface), records every call made on it with its
// arguments, and answers with the values and results the test chose.
//
// Log: one entry per call, "Method(arg, ...)" with the method's own name
// (get_Duration, SetPositions, QueryDirection ...; not the IUnknown methods).
// Pointers appear as PointerText gives them, so a test can check that the
// caller's own pointer arrived; an in/out pointer also shows the value it
// pointed to ("0x...=100"); time format GUIDs as FormatText gives them; numbers
// in decimal; doubles as DoubleText gives them.
//
// Results: SetResult(method, hr) makes the method return hr (S_OK by default;
// a null out pointer gives E_POINTER first). Out values are written on any
// success code, nothing on a failure.
//
// Positions: one set of values serves both interfaces; IMediaPosition reports
// them in seconds (value / 10^7) and stores its puts back the same way.
// ConvertTimeFormat copies the source value unless a conversion is set.
//
// IPin: QueryDirection is PINDIR_OUTPUT (or the SetDirection one, which
// QueryPinInfo reports too; a failure set for it is returned); ConnectedTo and
// ConnectionMediaType answer from SetConnectedTo and SetMediaType; QueryPinInfo
// gives the filter of SetFilter (or none) and the name; Connect,
// ReceiveConnection, EnumMediaTypes and QueryInternalConnections give
// E_NOTIMPL; the input-side calls (EndOfStream, BeginFlush, EndFlush,
// NewSegment) E_UNEXPECTED.
//
// As a source for tools and stress tests: ConnectWithAllocator also sets up an
// allocator as an upstream filter does, Deliver and DeliverEndOfStream stream
// into the connected input pin, StorePositions makes SetPositions keep what it
// is given, and KeepCallLog(false) stops the log growing in long runs.
//
// Starts with one reference, owned by the creator. Settings, connection and
// seeking calls from any thread; Deliver and DeliverEndOfStream from the one
// streaming thread while the connection stands.
class FakeOutputPin : public DoubleUnknown<IPin, IMediaSeeking, IMediaPosition> {
 public:
  explicit FakeOutputPin(const wchar_t* name = L"Out");

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;

  // IPin
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
  // Keeps the asked-for flags that the pin has; S_FALSE when some are missing,
  // E_FAIL when none is there (unless a result is set).
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override;
  // Logs only: the stored positions do not change.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  // IDispatch: not offered (E_NOTIMPL); this pin is called directly.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID locale,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

  // IMediaPosition
  STDMETHODIMP get_Duration(REFTIME* duration) override;
  STDMETHODIMP put_CurrentPosition(REFTIME time) override;
  STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
  STDMETHODIMP get_StopTime(REFTIME* time) override;
  STDMETHODIMP put_StopTime(REFTIME time) override;
  STDMETHODIMP get_PrerollTime(REFTIME* time) override;
  STDMETHODIMP put_PrerollTime(REFTIME time) override;
  STDMETHODIMP put_Rate(double rate) override;
  STDMETHODIMP get_Rate(double* rate) override;
  // OATRUE (-1) when the capabilities allow it, OAFALSE (0) otherwise.
  STDMETHODIMP CanSeekForward(LONG* canSeekForward) override;
  STDMETHODIMP CanSeekBackward(LONG* canSeekBackward) override;

  // What QueryInterface offers besides IUnknown and IPin.
  void OfferSeeking(bool offered);
  void OfferPosition(bool offered);
  // QueryInterface for IMediaSeeking or IMediaPosition says S_OK and hands out
  // null, as a broken peer does.
  void HandOutNullSeeking(bool enabled);
  // What QueryDirection and QueryPinInfo report (any value, a wrong one too).
  void SetDirection(PIN_DIRECTION direction);

  // The peer ConnectedTo reports (a reference is kept); null disconnects.
  void SetConnectedTo(IPin* peer);
  // Calls receiver->ReceiveConnection(this, &type) and, when it succeeds,
  // keeps receiver as the peer and type as the connection type.
  HRESULT ConnectTo(IPin* receiver, const AM_MEDIA_TYPE& type);
  // ConnectTo, then the allocator as an upstream filter sets it up: the input
  // pin's own (or a new CLSID_MemoryAllocator), sized by request, announced by
  // NotifyAllocator and committed. On failure both sides are disconnected.
  HRESULT ConnectWithAllocator(IPin* receiver, const AM_MEDIA_TYPE& type,
                               const AllocatorRequest& request = AllocatorRequest());
  // Disconnects the peer, then this pin (which decommits its allocator).
  HRESULT DisconnectBoth();
  // While connected by ConnectWithAllocator; no reference is handed out.
  IMemInputPin* Input() const { return input.Get(); }
  IMemAllocator* Allocator() const { return allocator.Get(); }
  // IMemInputPin::Receive and IPin::EndOfStream on the peer; not logged.
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  // The type ConnectionMediaType copies out while connected (a deep copy).
  void SetMediaType(const AM_MEDIA_TYPE& type);
  // The filter QueryPinInfo reports, with a new reference; not owned here.
  void SetFilter(IBaseFilter* filter);

  void SetResult(const char* method, HRESULT result);
  void SetCapabilities(DWORD capabilities);
  void SetTimeFormatValue(const GUID& format);
  void SetDuration(LONGLONG duration);
  void SetStopPosition(LONGLONG stop);
  void SetCurrentPosition(LONGLONG current);
  void SetAvailable(LONGLONG earliest, LONGLONG latest);
  void SetRateValue(double rate);
  void SetPreroll(LONGLONG preroll);
  // ConvertTimeFormat's answer from the source value; none restores the copy.
  void SetConversion(std::function<LONGLONG(LONGLONG source)> conversion);
  // SetPositions stores the positions its flags say it sets (false: logs only).
  void StorePositions(bool store);
  // Runs hook at the start of every GetStopPosition or ConvertTimeFormat call
  // (the method named), outside the pin's lock, as an upstream filter takes
  // its own lock there: the hook may block. A failure it returns is the call's
  // result. None removes it.
  void SetCallHook(const char* method, std::function<HRESULT()> hook);
  // False: calls are no longer logged (their results still apply).
  void KeepCallLog(bool keep);

  std::vector<std::string> Calls();
  // The calls whose method name is method, in order.
  std::vector<std::string> CallsOf(const char* method);
  void ClearCalls();
  // QueryInterface calls for iid, granted or not.
  int QueryCount(REFIID iid);
  IPin* ConnectedPeer();  // no reference added

  static std::string PointerText(const void* pointer);
  static std::string FormatText(const GUID* format);
  static std::string DoubleText(double value);

 protected:
  // Only Release destroys a double.
  ~FakeOutputPin() override;

 private:
  // Logs the call and gives its chosen result.
  HRESULT Record(const char* method, const std::string& arguments) REQUIRES(lock);
  static bool HasCapability(DWORD capabilities, DWORD wanted);
  HRESULT SetUpAllocator(const AllocatorRequest& request);
  // The SetCallHook hook of method, run with the lock not held; S_OK without one.
  HRESULT RunCallHook(const char* method) EXCLUDES(lock);

  const std::wstring name;
  CriticalLock lock;
  bool offersSeeking GUARDED_BY(lock) = true;
  bool offersPosition GUARDED_BY(lock) = true;
  bool nullSeeking GUARDED_BY(lock) = false;
  bool storesPositions GUARDED_BY(lock) = false;
  bool logsCalls GUARDED_BY(lock) = true;
  PIN_DIRECTION direction GUARDED_BY(lock) = PINDIR_OUTPUT;
  // Set by ConnectWithAllocator and cleared by Disconnect on the controlling
  // thread; read without the lock by the streaming thread, which runs only
  // while the connection stands.
  Microsoft::WRL::ComPtr<IMemInputPin> input;
  Microsoft::WRL::ComPtr<IMemAllocator> allocator;
  Microsoft::WRL::ComPtr<IPin> peer GUARDED_BY(lock);
  bool hasMediaType GUARDED_BY(lock) = false;
  AM_MEDIA_TYPE mediaType GUARDED_BY(lock) = {};
  IBaseFilter* filter GUARDED_BY(lock) = nullptr;  // not owned
  std::map<std::string, HRESULT> results GUARDED_BY(lock);
  std::vector<std::string> calls GUARDED_BY(lock);
  std::map<std::string, int> queries GUARDED_BY(lock);
  DWORD capabilities GUARDED_BY(lock);
  GUID timeFormat GUARDED_BY(lock);
  LONGLONG duration GUARDED_BY(lock) = 0;
  LONGLONG stopPosition GUARDED_BY(lock) = 0;
  LONGLONG currentPosition GUARDED_BY(lock) = 0;
  LONGLONG earliest GUARDED_BY(lock) = 0;
  LONGLONG latest GUARDED_BY(lock) = 0;
  double rate GUARDED_BY(lock) = 1.0;
  LONGLONG preroll GUARDED_BY(lock) = 0;
  std::function<LONGLONG(LONGLONG)> conversion GUARDED_BY(lock);
  std::map<std::string, std::function<HRESULT()>> callHooks GUARDED_BY(lock);
};

// The least input pin a forwarder needs, as a FakeOutputPin: it reports
// PINDIR_INPUT and offers neither IMediaSeeking nor IMediaPosition; its
// ConnectedTo reports the peer SetConnectedTo gave (with a new reference), or
// VFW_E_NOT_CONNECTED, and each call is in its log.
Microsoft::WRL::ComPtr<FakeOutputPin> MakeInputPinDouble();

}  // namespace tacemo::testing
