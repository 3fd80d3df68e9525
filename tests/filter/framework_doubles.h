#pragma once

// Small filters and pins built on the framework, whose hooks the test scripts
// and records: a filter with any number of pins (TestFilter), an input pin on
// InputPinCore (TestInputPin) and an output pin on PinCore (TestOutputPin).
// Every hook appends "<pin label>.<hook>" to a shared CallLog, so a test can
// check the order in which the protocol calls them.
//
// A TestFilter is created with no reference; FilterHandle takes the first one
// and drops it at the end of its scope, which deletes the filter and its pins.

#include <windows.h>

#include <strmif.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <wrl/client.h>

#include "filter/filter_core.h"
#include "filter/input_pin_core.h"
#include "filter/pin_core.h"
#include "media/media_type_record.h"
#include "object/critical_lock.h"

namespace tacemo::testing {

// The hooks called, in order, from any thread.
class CallLog {
 public:
  void Add(const std::string& entry);
  std::vector<std::string> Entries();
  // The entries that start with prefix, in order.
  std::vector<std::string> Matching(const std::string& prefix);
  int Count(const std::string& entry);
  void Clear();

 private:
  CriticalLock lock;
  std::vector<std::string> entries;
};

// What a scripted pin's hooks return; S_OK unless a test says otherwise.
struct PinScript {
  // AcceptsMediaType's answer when no accept function is set.
  HRESULT accept = S_OK;
  std::function<HRESULT(const AM_MEDIA_TYPE*)> acceptFunction;
  HRESULT activate = S_OK;
  HRESULT deactivate = S_OK;
  HRESULT run = S_OK;
  HRESULT connected = S_OK;
  // A failure here is returned instead of the base pin's disconnection work.
  HRESULT disconnect = S_OK;
  // A failure here is returned instead of storing the type.
  HRESULT setConnectionType = S_OK;
  // A failure here replaces the pin's own IPin::QueryDirection.
  HRESULT queryDirection = S_OK;
  // A failure here replaces the pin's own IPin::EnumMediaTypes.
  HRESULT enumMediaTypes = S_OK;
};

class TestFilter;

// The scripted hooks shared by the two test pins.
template <class Base>
class ScriptedPin : public Base {
 public:
  template <class... Args>
  ScriptedPin(CallLog* callLog, std::string pinLabel, Args&&... args)
      : Base(std::forward<Args>(args)...), log(callLog), label(std::move(pinLabel)) {}

  // The framework's protected state and protocol, open to the tests that
  // drive a pin by hand.
  using Base::connectedPin;
  using Base::connectionType;
  using Base::lock;
  using Base::qualitySink;
  using Base::reconnectWhileActive;
  using Base::runtimeError;
  using Base::TryConnection;
  using Base::tryOwnTypesFirst;
  using Base::typesVersion;
  using Base::TypesVersion;
  // The framework's own answers, past the script.
  HRESULT CoreOnConnected(IPin* peer) { return Base::OnConnected(peer); }
  HRESULT CoreProposedType(LONG index, MediaTypeRecord* type) {
    return Base::ProposedType(index, type);
  }

  HRESULT OnActivate() override {
    Record("OnActivate");
    return script.activate;
  }
  HRESULT OnDeactivate() override {
    Record("OnDeactivate");
    return script.deactivate;
  }
  HRESULT OnRun(REFERENCE_TIME start) override {
    Record("OnRun " + std::to_string(start));
    return script.run;
  }
  HRESULT AcceptsMediaType(const AM_MEDIA_TYPE* type) override {
    Record("AcceptsMediaType");
    if (script.acceptFunction) return script.acceptFunction(type);
    return script.accept;
  }
  HRESULT SetConnectionType(const AM_MEDIA_TYPE* type) override {
    Record("SetConnectionType");
    if (FAILED(script.setConnectionType)) return script.setConnectionType;
    return Base::SetConnectionType(type);
  }
  HRESULT VetPeer(IPin* peer) override {
    Record("VetPeer");
    return Base::VetPeer(peer);
  }
  // Says whether the peer was still recorded when the hook ran.
  HRESULT OnDisconnect() override {
    Record(this->IsConnected() ? "OnDisconnect connected" : "OnDisconnect");
    if (FAILED(script.disconnect)) return script.disconnect;
    if constexpr (std::is_base_of_v<InputPinCore, Base>) return Base::OnDisconnect();
    return S_OK;
  }
  HRESULT OnConnected(IPin* peer) override {
    Record("OnConnected");
    if (FAILED(script.connected)) return script.connected;
    return Base::OnConnected(peer);
  }
  HRESULT ProposedType(LONG index, MediaTypeRecord* type) override {
    proposedIndexes.push_back(index);
    if (index < 0 || index >= static_cast<LONG>(proposals.size())) {
      return Base::ProposedType(index, type);
    }
    return type->Assign(*proposals[index]);
  }

  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    Record("ReceiveConnection");
    return Base::ReceiveConnection(connector, type);
  }
  STDMETHODIMP Disconnect() override {
    Record("Disconnect");
    return Base::Disconnect();
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* out) override {
    if (FAILED(script.queryDirection)) return script.queryDirection;
    return Base::QueryDirection(out);
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    Record("EnumMediaTypes");
    if (FAILED(script.enumMediaTypes)) {
      if (out) *out = nullptr;
      return script.enumMediaTypes;
    }
    return Base::EnumMediaTypes(out);
  }
  STDMETHODIMP EndOfStream() override {
    Record("EndOfStream");
    return Base::EndOfStream();
  }
  STDMETHODIMP QueryId(LPWSTR* id) override;

  // The types ProposedType lists, in order; each answer is a fresh copy.
  void Propose(const AM_MEDIA_TYPE& type) {
    auto record = std::make_unique<MediaTypeRecord>();
    record->Assign(type);
    proposals.push_back(std::move(record));
  }

  PinScript script;
  std::vector<std::unique_ptr<MediaTypeRecord>> proposals;
  // Every index ProposedType was asked for.
  std::vector<LONG> proposedIndexes;
  CallLog* const log;  // not owned
  const std::string label;

 protected:
  void Record(const std::string& hook) {
    if (log) log->Add(label + "." + hook);
  }
};

// An input pin built on InputPinCore. Receive runs the base receive checks and,
// when they pass, records the sample's properties.
class TestInputPin : public ScriptedPin<InputPinCore> {
 public:
  using InputPinCore::allocator;
  using InputPinCore::CheckCanStream;
  using InputPinCore::flushing;
  using InputPinCore::readOnly;
  using InputPinCore::sampleProps;

  TestInputPin(TestFilter* owner, CallLog* log, std::string label, const wchar_t* pinName);
  ~TestInputPin() override;

  STDMETHODIMP Receive(IMediaSample* sample) override;
  // The scripted answer when canBlock is set, else InputPinCore's.
  STDMETHODIMP ReceiveCanBlock() override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  struct Received {
    HRESULT result;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    DWORD flags;
    LONG actual;
  };
  std::vector<Received> ReceivedSamples();

  // Receive answers refuseResult for this sample, after the base checks.
  IMediaSample* refuseSample = nullptr;  // not owned
  HRESULT refuseResult = S_FALSE;
  bool scriptCanBlock = false;
  HRESULT canBlock = S_OK;
  // Signalled by EndOfStream; waits for it.
  bool WaitForEndOfStream(DWORD timeoutMs);
  int EndOfStreamCount();
  int FlushCount();

 private:
  CriticalLock recordLock;  // innermost: the streaming thread records under it
  std::vector<Received> received;
  int endOfStreams = 0;
  int flushes = 0;
  HANDLE endOfStreamEvent;
};

// An output pin built on PinCore alone, the connecting side of the protocol.
class TestOutputPin : public ScriptedPin<PinCore> {
 public:
  TestOutputPin(TestFilter* owner, CallLog* log, std::string label, const wchar_t* pinName);

  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
};

// A filter built on FilterCore with any set of pins; PinsVersion is the
// pinsVersion field, which a test may change.
// {6E4A2F0B-1C3D-4B5E-9F60-7A8B9CADBEEF}
inline constexpr CLSID kTestFilterClassId = {
    0x6e4a2f0b, 0x1c3d, 0x4b5e, {0x9f, 0x60, 0x7a, 0x8b, 0x9c, 0xad, 0xbe, 0xef}};

class TestFilter : public FilterCore {
 public:
  explicit TestFilter(CallLog* log = nullptr, IUnknown* outer = nullptr);
  ~TestFilter() override;

  // Log "filter.<method>" and pass on to FilterCore, unless the script below
  // says to fail first.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;

  LONG PinCount() override;
  PinCore* PinAt(LONG index) override;
  const FilterSetupInfo* SetupInfo() override { return setup; }
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;

  TestInputPin* AddInputPin(const wchar_t* pinName, const std::string& label = "in");
  TestOutputPin* AddOutputPin(const wchar_t* pinName, const std::string& label = "out");
  // Leaves an index for which PinAt gives no pin.
  void AddHole();
  // The count the filter reports (its own references, not counting a probe).
  LONG RefCount() const { return refCount; }

  const FilterSetupInfo* setup = nullptr;
  HRESULT pauseFailure = S_OK;

 private:
  CriticalLock filterLock;
  CallLog* const log;  // not owned
  std::vector<std::unique_ptr<PinCore>> pins;
};

// The first reference on a new filter, dropped (deleting it) at scope end.
class FilterHandle {
 public:
  explicit FilterHandle(TestFilter* created);
  ~FilterHandle();
  FilterHandle(const FilterHandle&) = delete;
  FilterHandle& operator=(const FilterHandle&) = delete;

  TestFilter* operator->() const { return filter; }
  TestFilter* get() const { return filter; }
  // Drops the handle's reference now.
  void Reset();

 private:
  TestFilter* filter;
};

// Media types for the tests. Each owns its format block.
MediaTypeRecord* MakePcmType(MediaTypeRecord* type, DWORD rate, WORD channels, WORD bits);
MediaTypeRecord* MakeType(MediaTypeRecord* type, const GUID& major, const GUID& sub,
                          const GUID& format, ULONG formatBytes = 0, BYTE fill = 0);

template <class Base>
STDMETHODIMP ScriptedPin<Base>::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  const wchar_t* text = this->name ? this->name.get() : L"";
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  memcpy(*id, text, bytes);
  return S_OK;
}

}  // namespace tacemo::testing
