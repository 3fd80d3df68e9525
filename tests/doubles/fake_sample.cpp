/*
 * Keeps a media sample's state in plain fields under one lock: the COM setters and the test's
 * shorthand setters write the same fields, and the getters and GetProperties read them back. The
 * bytes are either the sample's own zeroed vector or those of a platform sample, and Buffer and
 * BufferSize hide which. Release decides how a sample ends: at zero it is deleted, unless its
 * allocator works over the platform's, in which case it is reported back and stays allocated.
 * Media types are deep-copied on their way in and out, except that GetProperties lends a pointer
 * to the stored one.
 */
#include "doubles/fake_sample.h"

#include <objbase.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "doubles/fake_allocator.h"
#include "object/result.h"

namespace tacemo::testing {

FakeSample::FakeSample(bool exposeSample2Interface, LONG bufferSize)
    : exposeSample2(exposeSample2Interface), owner(nullptr) {
  LockHolder holder(&lock);
  // A negative size gives an empty buffer; cast to size_t unclamped, -1 would ask for an enormous
  // one.
  buffer.assign(static_cast<size_t>(std::max<LONG>(bufferSize, 0)), 0);
}

FakeSample::FakeSample(FakeAllocator* allocator, LONG bufferSize, IMediaSample* platform)
    : exposeSample2(true), owner(allocator) {
  LockHolder holder(&lock);
  // With a platform sample bufferSize is ignored and the vector stays empty: size and pointer are
  // asked of that sample.
  if (platform) {
    platformSample = platform;
  } else {
    buffer.assign(static_cast<size_t>(std::max<LONG>(bufferSize, 0)), 0);
  }
  // Given back exactly once: by the destructor when the sample is deleted at zero, or by Release
  // when it is returned over the platform.
  owner->AddRef();
}

FakeSample::~FakeSample() {
  {
    LockHolder holder(&lock);
    FreeMediaTypeFields(&mediaType);
  }
  // When returned is set, Release has already reported the sample and dropped its reference on the
  // allocator; doing it again here would count one return twice. The lock's scope has ended, so
  // the allocator is called without it.
  if (owner && !returned) {
    owner->SampleReturned(this, false);
    owner->Release();
  }
}

STDMETHODIMP FakeSample::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  const bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) ||
                     (exposeSample2 && IsEqualIID(iid, IID_IMediaSample2));
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IMediaSample2*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) FakeSample::AddRef() { return refCount.Increment(); }

STDMETHODIMP_(ULONG) FakeSample::Release() {
  // Signed, so that one Release too many shows as -1 and not as a huge count.
  const LONG count = static_cast<LONG>(refCount.Decrement());
  if (count > 0) return static_cast<ULONG>(count);
  // Without a platform behind it the sample is deleted at zero, and the destructor reports it to
  // the owner, if there is one.
  if (!owner || !owner->platform) {
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }
  if (count < 0) {
    // Released once more than it was referenced: counted, and the count kept at
    // zero so that every further one is counted too.
    refCount.Increment();
    owner->SampleDoubled();
    return 0;
  }
  // The platform's sample goes back to its allocator now, as it would have
  // without this one, which stays for Reclaim.
  {
    LockHolder holder(&lock);
    platformSample.Reset();
  }
  // Set before the allocator is called, because its Release may destroy this sample, and the
  // destructor reads the flag.
  returned = true;
  FakeAllocator* const allocator = owner;
  allocator->SampleReturned(this, true);
  allocator->Release();  // may free this sample with the allocator: nothing after
  return 0;
}

// Once the last Release has reset platformSample, this falls back to the vector, which is empty
// for such a sample, and BufferSize gives 0.
BYTE* FakeSample::Buffer() {
  BYTE* data = nullptr;
  if (platformSample) return SUCCEEDED(platformSample->GetPointer(&data)) ? data : nullptr;
  return buffer.data();
}

LONG FakeSample::BufferSize() {
  return platformSample ? platformSample->GetSize() : static_cast<LONG>(buffer.size());
}

STDMETHODIMP FakeSample::GetPointer(BYTE** data) {
  if (!data) return E_POINTER;
  LockHolder holder(&lock);
  ++pointerCalls;
  *data = Buffer();
  return S_OK;
}

STDMETHODIMP_(LONG) FakeSample::GetSize() {
  LockHolder holder(&lock);
  return BufferSize();
}

STDMETHODIMP FakeSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  LockHolder holder(&lock);
  if (!hasStart) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = startTime;
  if (!hasStop) {
    *stop = startTime + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stopTime;
  return S_OK;
}

STDMETHODIMP FakeSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  LockHolder holder(&lock);
  hasStart = start != nullptr;
  // A stop without a start is dropped: SetTime(nullptr, &stop) clears both.
  hasStop = hasStart && stop != nullptr;
  startTime = hasStart ? *start : 0;
  stopTime = hasStop ? *stop : 0;
  return S_OK;
}

STDMETHODIMP FakeSample::IsSyncPoint() {
  LockHolder holder(&lock);
  return syncPoint ? S_OK : S_FALSE;
}

STDMETHODIMP FakeSample::SetSyncPoint(BOOL isSyncPoint) {
  LockHolder holder(&lock);
  syncPoint = isSyncPoint != FALSE;
  return S_OK;
}

STDMETHODIMP FakeSample::IsPreroll() {
  LockHolder holder(&lock);
  return preroll ? S_OK : S_FALSE;
}

STDMETHODIMP FakeSample::SetPreroll(BOOL isPreroll) {
  LockHolder holder(&lock);
  preroll = isPreroll != FALSE;
  return S_OK;
}

STDMETHODIMP_(LONG) FakeSample::GetActualDataLength() {
  LockHolder holder(&lock);
  return actualLength;
}

STDMETHODIMP FakeSample::SetActualDataLength(LONG length) {
  LockHolder holder(&lock);
  // With the default 256 bytes, 256 is accepted, while 257 and -1 are refused and the old length
  // stays.
  if (length < 0 || length > BufferSize()) return VFW_E_BUFFER_OVERFLOW;
  actualLength = length;
  return S_OK;
}

STDMETHODIMP FakeSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  LockHolder holder(&lock);
  *type = nullptr;
  if (!hasMediaType) return S_FALSE;
  *type = CoTaskCopyMediaType(mediaType);
  return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FakeSample::SetMediaType(AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
  return StoreMediaType(type);
}

STDMETHODIMP FakeSample::IsDiscontinuity() {
  LockHolder holder(&lock);
  return discontinuity ? S_OK : S_FALSE;
}

STDMETHODIMP FakeSample::SetDiscontinuity(BOOL isDiscontinuity) {
  LockHolder holder(&lock);
  discontinuity = isDiscontinuity != FALSE;
  return S_OK;
}

STDMETHODIMP FakeSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  LockHolder holder(&lock);
  if (!hasMediaTime) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart;
  *stop = mediaStop;
  return S_OK;
}

STDMETHODIMP FakeSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  LockHolder holder(&lock);
  // The media times are set as a pair: one null pointer clears both.
  hasMediaTime = start && stop;
  mediaStart = hasMediaTime ? *start : 0;
  mediaStop = hasMediaTime ? *stop : 0;
  return S_OK;
}

STDMETHODIMP FakeSample::GetProperties(DWORD size, BYTE* properties) {
  LockHolder holder(&lock);
  // Counted before the checks, so failing calls count as well.
  ++propertiesCalls;
  lastPropertiesSize = size;
  // Comes before the null check, so a set failure wins over E_POINTER.
  if (FAILED(propertiesResult)) return propertiesResult;
  if (!properties) return E_POINTER;
  // cbData reports what is really written: size 8 gives 8 and leaves the caller's later bytes
  // alone; a larger size is cut to the structure.
  const DWORD filled = std::min<DWORD>(size, sizeof(AM_SAMPLE2_PROPERTIES));
  AM_SAMPLE2_PROPERTIES record = {};
  record.cbData = filled;
  record.dwTypeSpecificFlags = 0;
  record.dwSampleFlags = SampleFlags();
  record.lActual = actualLength;
  record.tStart = hasStart ? startTime : 0;
  record.tStop = hasStop ? stopTime : 0;
  record.dwStreamId = AM_STREAM_MEDIA;
  record.pMediaType = hasMediaType ? &mediaType : nullptr;
  record.pbBuffer = Buffer();
  record.cbBuffer = BufferSize();
  std::memcpy(properties, &record, filled);
  return S_OK;
}

STDMETHODIMP FakeSample::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties) return E_POINTER;
  // The record has to reach past pMediaType, the last field read here. The buffer pointer and size
  // after it are optional and ignored.
  if (size < offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer)) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES record = {};
  std::memcpy(&record, properties, std::min<DWORD>(size, sizeof(record)));
  LockHolder holder(&lock);
  // Checks run before any field changes, and the type copy, the last step that can fail, comes
  // next: a refused record leaves the sample as it was.
  if (record.lActual < 0 || record.lActual > BufferSize()) {
    return VFW_E_BUFFER_OVERFLOW;
  }
  // Without the flag the stored type is kept; with the flag and a null pMediaType it is cleared.
  if (record.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    RETURN_IF_FAILED(StoreMediaType(record.pMediaType));
  }
  actualLength = record.lActual;
  syncPoint = (record.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
  preroll = (record.dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
  discontinuity = (record.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  hasStart = (record.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  hasStop = hasStart && (record.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  startTime = hasStart ? record.tStart : 0;
  stopTime = hasStop ? record.tStop : 0;
  return S_OK;
}

void FakeSample::SetTime(REFERENCE_TIME start, REFERENCE_TIME stop) { SetTime(&start, &stop); }

void FakeSample::SetStartTimeOnly(REFERENCE_TIME start) { SetTime(&start, nullptr); }

void FakeSample::ClearTime() { SetTime(nullptr, nullptr); }

void FakeSample::SetMediaType(const AM_MEDIA_TYPE* type) {
  LockHolder holder(&lock);
  StoreMediaType(type);
}

void FakeSample::ClearMediaType() {
  LockHolder holder(&lock);
  StoreMediaType(nullptr);
}

void FakeSample::FailGetProperties(HRESULT hr) {
  LockHolder holder(&lock);
  propertiesResult = hr;
}

int FakeSample::GetPointerCalls() {
  LockHolder holder(&lock);
  return pointerCalls;
}

int FakeSample::GetPropertiesCalls() {
  LockHolder holder(&lock);
  return propertiesCalls;
}

DWORD FakeSample::LastPropertiesSize() {
  LockHolder holder(&lock);
  return lastPropertiesSize;
}

// Builds the bits that SetProperties takes apart. The type counts as changed for as long as one is
// stored, not just once.
DWORD FakeSample::SampleFlags() {
  DWORD flags = 0;
  if (syncPoint) flags |= AM_SAMPLE_SPLICEPOINT;
  if (preroll) flags |= AM_SAMPLE_PREROLL;
  if (discontinuity) flags |= AM_SAMPLE_DATADISCONTINUITY;
  if (hasMediaType) flags |= AM_SAMPLE_TYPECHANGED;
  if (hasStart) flags |= AM_SAMPLE_TIMEVALID;
  if (hasStop) flags |= AM_SAMPLE_STOPVALID;
  return flags;
}

HRESULT FakeSample::StoreMediaType(const AM_MEDIA_TYPE* type) {
  // GetProperties lends out this very pointer, so a record passed straight back to SetProperties
  // means no change.
  if (type == &mediaType) return S_OK;
  AM_MEDIA_TYPE copy = {};
  // Copied before the old type is freed, so a failed copy leaves the old one in place.
  if (type) RETURN_IF_FAILED(CopyMediaTypeFields(&copy, *type));
  FreeMediaTypeFields(&mediaType);
  // A plain assignment hands the copy's format block and pUnk over to the member; copy must not be
  // freed as well.
  mediaType = copy;
  hasMediaType = type != nullptr;
  return S_OK;
}

}  // namespace tacemo::testing
