/*
 * Records what the framework calls on the test filter and its pins, then passes most calls on to
 * the real base classes, so that tests watch the framework's own behaviour. Hooks write to a
 * CallLog, while the input pin also keeps samples and counts under its own recordLock. The filter
 * owns its pins and lends them its lock; FilterHandle owns the filter's first reference. The last
 * two functions fill media types for the tests.
 */
#include "filter/framework_doubles.h"

#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <cwchar>

#include "doubles/pcm_type.h"
#include "filter/filter_core_test_access.h"

namespace tacemo::testing {

void CallLog::Add(const std::string& entry) {
  LockHolder holder(&lock);
  entries.push_back(entry);
}

// Returns a copy, so the caller can read it without the lock while other threads go on adding.
std::vector<std::string> CallLog::Entries() {
  LockHolder holder(&lock);
  return entries;
}

// An entry shorter than prefix does not match. "a.OnRun" finds "a.OnRun 5", which Count, comparing
// whole entries, would not count under that name.
std::vector<std::string> CallLog::Matching(const std::string& prefix) {
  LockHolder holder(&lock);
  std::vector<std::string> matching;
  for (const auto& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) == 0) matching.push_back(entry);
  }
  return matching;
}

int CallLog::Count(const std::string& entry) {
  LockHolder holder(&lock);
  int count = 0;
  for (const auto& each : entries) count += each == entry ? 1 : 0;
  return count;
}

void CallLog::Clear() {
  LockHolder holder(&lock);
  entries.clear();
}

// The pin shares its owner's lock. The event is manual-reset, so after the first EndOfStream later
// waits succeed at once.
TestInputPin::TestInputPin(TestFilter* owner, CallLog* log, std::string label,
                           const wchar_t* pinName)
    : ScriptedPin<InputPinCore>(log, std::move(label), owner, FilterCoreTestAccess::Lock(owner),
                                nullptr, pinName),
      endOfStreamEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

TestInputPin::~TestInputPin() { CloseHandle(endOfStreamEvent); }

// The count goes up before the event is set, so a woken test sees it. The log entry is added after
// that, in ScriptedPin, so the wake-up does not promise it.
STDMETHODIMP TestInputPin::EndOfStream() {
  {
    LockHolder holder(&recordLock);
    ++endOfStreams;
  }
  SetEvent(endOfStreamEvent);
  return ScriptedPin<InputPinCore>::EndOfStream();
}

// The base checks run even for the sample to be refused; just their result is replaced. Testing
// sample first keeps a null one from matching the default null refuseSample. An entry is added
// whatever the result.
STDMETHODIMP TestInputPin::Receive(IMediaSample* sample) {
  HRESULT result = InputPinCore::Receive(sample);
  if (sample && sample == refuseSample) result = refuseResult;
  LockHolder holder(&recordLock);
  received.push_back({result, sampleProps.tStart, sampleProps.tStop, sampleProps.dwSampleFlags,
                      sampleProps.lActual});
  return result;
}

STDMETHODIMP TestInputPin::ReceiveCanBlock() {
  if (scriptCanBlock) return canBlock;
  return InputPinCore::ReceiveCanBlock();
}

STDMETHODIMP TestInputPin::BeginFlush() {
  Record("BeginFlush");
  {
    LockHolder holder(&recordLock);
    ++flushes;
  }
  return InputPinCore::BeginFlush();
}

STDMETHODIMP TestInputPin::EndFlush() {
  Record("EndFlush");
  return InputPinCore::EndFlush();
}

STDMETHODIMP TestInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  Record("NewSegment");
  return InputPinCore::NewSegment(start, stop, rate);
}

std::vector<TestInputPin::Received> TestInputPin::ReceivedSamples() {
  LockHolder holder(&recordLock);
  return received;
}

bool TestInputPin::WaitForEndOfStream(DWORD timeoutMs) {
  return WaitForSingleObject(endOfStreamEvent, timeoutMs) == WAIT_OBJECT_0;
}

int TestInputPin::EndOfStreamCount() {
  LockHolder holder(&recordLock);
  return endOfStreams;
}

int TestInputPin::FlushCount() {
  LockHolder holder(&recordLock);
  return flushes;
}

TestOutputPin::TestOutputPin(TestFilter* owner, CallLog* log, std::string label,
                             const wchar_t* pinName)
    : ScriptedPin<PinCore>(log, std::move(label), owner, FilterCoreTestAccess::Lock(owner), nullptr,
                           pinName, PINDIR_OUTPUT) {}

STDMETHODIMP TestOutputPin::Notify(IBaseFilter* sender, Quality /*quality*/) {
  return sender ? S_OK : E_POINTER;
}

// The base gets the address of filterLock before that member is constructed, so it may store the
// pointer but not enter the lock yet.
TestFilter::TestFilter(CallLog* callLog, IUnknown* outer)
    : FilterCore(outer, &filterLock, kTestFilterClassId), log(callLog) {}

// Deletes the pins while this is still a whole TestFilter, with the lock they were given.
TestFilter::~TestFilter() { pins.clear(); }

STDMETHODIMP TestFilter::Stop() {
  if (log) log->Add("filter.Stop");
  return FilterCore::Stop();
}

STDMETHODIMP TestFilter::Pause() {
  if (log) log->Add("filter.Pause");
  if (FAILED(pauseFailure)) return pauseFailure;
  return FilterCore::Pause();
}

STDMETHODIMP TestFilter::Run(REFERENCE_TIME start) {
  if (log) log->Add("filter.Run");
  return FilterCore::Run(start);
}

LONG TestFilter::PinCount() { return static_cast<LONG>(pins.size()); }

// Gives null for a hole as well as for an index out of range; PinCount includes the holes.
PinCore* TestFilter::PinAt(LONG index) {
  if (index < 0 || index >= PinCount()) return nullptr;
  return pins[index].get();
}

STDMETHODIMP TestFilter::GetState(DWORD /*timeoutMs*/, FILTER_STATE* out) {
  if (!out) return E_POINTER;
  *out = state;
  return S_OK;
}

// Matches the whole name, case included, and the first pin wins when two share one. The pin found
// carries a reference for the caller; on failure the out pointer is null.
STDMETHODIMP TestFilter::FindPin(LPCWSTR id, IPin** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!id) return E_POINTER;
  for (const auto& pin : pins) {
    if (pin && pin->Name() && std::wcscmp(pin->Name(), id) == 0) {
      *out = pin->AsPin();
      (*out)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// The filter owns the pin; the pointer returned is valid as long as the filter lives.
TestInputPin* TestFilter::AddInputPin(const wchar_t* pinName, const std::string& label) {
  auto* pin = new TestInputPin(this, log, label, pinName);
  pins.emplace_back(pin);
  return pin;
}

TestOutputPin* TestFilter::AddOutputPin(const wchar_t* pinName, const std::string& label) {
  auto* pin = new TestOutputPin(this, log, label, pinName);
  pins.emplace_back(pin);
  return pin;
}

void TestFilter::AddHole() { pins.emplace_back(nullptr); }

FilterHandle::FilterHandle(TestFilter* created) : filter(created) {
  if (filter) filter->AsBaseFilter()->AddRef();
}

FilterHandle::~FilterHandle() { Reset(); }

// Clears the field before the Release that may delete the filter, so a second Reset, or the
// destructor after one, does nothing.
void FilterHandle::Reset() {
  if (!filter) return;
  TestFilter* dropped = filter;
  filter = nullptr;
  dropped->AsBaseFilter()->Release();
}

// The old contents are released first, so type must already be initialised and can be reused.
// cbFormat is set once the allocation has succeeded, so it does not claim a block that is not
// there.
MediaTypeRecord* MakeType(MediaTypeRecord* type, const GUID& major, const GUID& sub,
                          const GUID& format, ULONG formatBytes, BYTE fill) {
  ReleaseMediaTypeContents(type);
  SetMediaTypeDefaults(type);
  type->majortype = major;
  type->subtype = sub;
  type->formattype = format;
  if (formatBytes != 0) {
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatBytes));
    if (type->pbFormat) {
      type->cbFormat = formatBytes;
      std::memset(type->pbFormat, fill, formatBytes);
    }
  }
  return type;
}

// If the format block could not be allocated, the type comes back without one. The sample size is
// one frame: 2 channels of 16 bits give 4 bytes.
MediaTypeRecord* MakePcmType(MediaTypeRecord* type, DWORD rate, WORD channels, WORD bits) {
  MakeType(type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
  auto* format = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
  if (!format) return type;
  *format = PcmFormat(rate, channels, bits);
  type->lSampleSize = format->nBlockAlign;
  return type;
}

}  // namespace tacemo::testing
