/*
 * Wraps the platform's memory allocator so that each sample it hands out can be counted as taken,
 * returned or released too often. GetBuffer puts a CountingSample around the platform's sample and
 * records it in the issued list; the wrapper forwards the sample calls and reports its last
 * Release to the allocator. A finished wrapper stays in the list, so a surplus Release still finds
 * an object to count on, until Reclaim or the allocator's destructor deletes it. Each wrapper in
 * use holds a reference to the allocator, which therefore outlives it.
 */
#include "counting_allocator.h"

#include <objbase.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "object/result.h"

namespace tacemo::stress {

// CountingSample -------------------------------------------------------------

CountingSample::CountingSample(CountingAllocator* allocator, IMediaSample* platformSample)
    : owner(allocator), inner(platformSample), refCount(1) {
  // The result is not checked: on failure inner2 stays null, QueryInterface then refuses
  // IMediaSample2, and GetProperties and SetProperties answer E_NOTIMPL.
  platformSample->QueryInterface(IID_IMediaSample2,
                                 reinterpret_cast<void**>(inner2.GetAddressOf()));
}

STDMETHODIMP CountingSample::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) ||
      (IsEqualIID(iid, IID_IMediaSample2) && inner2)) {
    *out = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CountingSample::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) CountingSample::Release() {
  // The count starts at 1 for the caller of GetBuffer. With one extra AddRef, the first Release
  // leaves 1 and returns early, the second reaches 0 and gives the sample back, and a third sees
  // -1 and is counted as doubled.
  const LONG count = InterlockedDecrement(&refCount);
  if (count > 0) return static_cast<ULONG>(count);
  if (count < 0) {
    // Released once more than it was referenced: counted, and the count kept at
    // zero so that every further one is counted too.
    InterlockedIncrement(&refCount);
    // The wrapper gave up its reference to the allocator at the last proper Release, so this call
    // relies on someone else still holding the allocator.
    owner->SampleDoubled();
    return 0;
  }
  // The platform's sample goes back to its allocator now, as it would have
  // without the wrapper; the wrapper stays for Reclaim.
  inner2.Reset();
  inner.Reset();
  CountingAllocator* const allocator = owner;
  // Counted before the allocator is released, since that release may destroy the counter.
  allocator->SampleReturned();
  allocator->Release();  // may free this wrapper with the allocator: nothing after
  return 0;
}

// The forwarded calls keep no copy of the sample's state. They need inner, which the last Release
// clears, so they are valid only while the caller holds a reference.
STDMETHODIMP CountingSample::GetPointer(BYTE** buffer) { return inner->GetPointer(buffer); }
STDMETHODIMP_(LONG) CountingSample::GetSize() { return inner->GetSize(); }
STDMETHODIMP CountingSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  return inner->GetTime(start, stop);
}
STDMETHODIMP CountingSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  return inner->SetTime(start, stop);
}
STDMETHODIMP CountingSample::IsSyncPoint() { return inner->IsSyncPoint(); }
STDMETHODIMP CountingSample::SetSyncPoint(BOOL isSyncPoint) {
  return inner->SetSyncPoint(isSyncPoint);
}
STDMETHODIMP CountingSample::IsPreroll() { return inner->IsPreroll(); }
STDMETHODIMP CountingSample::SetPreroll(BOOL isPreroll) { return inner->SetPreroll(isPreroll); }
STDMETHODIMP_(LONG) CountingSample::GetActualDataLength() { return inner->GetActualDataLength(); }
STDMETHODIMP CountingSample::SetActualDataLength(LONG length) {
  return inner->SetActualDataLength(length);
}
STDMETHODIMP CountingSample::GetMediaType(AM_MEDIA_TYPE** type) {
  return inner->GetMediaType(type);
}
STDMETHODIMP CountingSample::SetMediaType(AM_MEDIA_TYPE* type) { return inner->SetMediaType(type); }
STDMETHODIMP CountingSample::IsDiscontinuity() { return inner->IsDiscontinuity(); }
STDMETHODIMP CountingSample::SetDiscontinuity(BOOL isDiscontinuity) {
  return inner->SetDiscontinuity(isDiscontinuity);
}
STDMETHODIMP CountingSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  return inner->GetMediaTime(start, stop);
}
STDMETHODIMP CountingSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  return inner->SetMediaTime(start, stop);
}
STDMETHODIMP CountingSample::GetProperties(DWORD size, BYTE* properties) {
  return inner2 ? inner2->GetProperties(size, properties) : E_NOTIMPL;
}
STDMETHODIMP CountingSample::SetProperties(DWORD size, const BYTE* properties) {
  return inner2 ? inner2->SetProperties(size, properties) : E_NOTIMPL;
}

// CountingAllocator ----------------------------------------------------------

HRESULT CountingAllocator::Create(CountingAllocator** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* created = new (std::nothrow) CountingAllocator();
  if (!created) return E_OUTOFMEMORY;
  // Needs COM initialized on the calling thread. On failure the new object is dropped through
  // Release and the caller's pointer stays null.
  const HRESULT made =
      CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                       reinterpret_cast<void**>(created->platform.GetAddressOf()));
  if (FAILED(made)) {
    created->Release();
    return made;
  }
  *out = created;
  return S_OK;
}

// Runs once no wrapper holds a reference to the allocator, so the wrappers still listed are
// finished ones that were not reclaimed.
CountingAllocator::~CountingAllocator() {
  LockHolder holder(&lock);
  for (CountingSample* sample : issued) delete sample;
  issued.clear();
}

STDMETHODIMP CountingAllocator::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemAllocator)) {
    *out = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CountingAllocator::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

STDMETHODIMP_(ULONG) CountingAllocator::Release() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CountingAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                              ALLOCATOR_PROPERTIES* actual) {
  return platform->SetProperties(request, actual);
}

STDMETHODIMP CountingAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  return platform->GetProperties(properties);
}

STDMETHODIMP CountingAllocator::Commit() { return platform->Commit(); }

STDMETHODIMP CountingAllocator::Decommit() { return platform->Decommit(); }

STDMETHODIMP CountingAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  Microsoft::WRL::ComPtr<IMediaSample> platformSample;
  // Called without the lock because the platform can wait here for a free buffer; holding the lock
  // would stall Counts and Reclaim meanwhile.
  RETURN_IF_FAILED(platform->GetBuffer(&platformSample, start, stop, flags));
  auto* wrapper = new (std::nothrow) CountingSample(this, platformSample.Get());
  // On this path platformSample goes out of scope and gives the buffer back, and neither taken nor
  // the allocator's reference count has changed.
  if (!wrapper) return E_OUTOFMEMORY;
  AddRef();  // released by the wrapper's last Release
  {
    LockHolder holder(&lock);
    // The list gains an entry with every buffer, even when the platform reuses the same memory,
    // and shrinks only in Reclaim.
    issued.push_back(wrapper);
    ++taken;
  }
  *sample = wrapper;
  return S_OK;
}

STDMETHODIMP CountingAllocator::ReleaseBuffer(IMediaSample* sample) {
  // Samples come back by their last Release; a direct call is a caller's fault,
  // which the platform's allocator judges.
  return platform->ReleaseBuffer(sample);
}

// With three samples taken, one returned and one of the others referenced twice, this gives taken
// 3, returned 1, out 2 and sharedOut 1. Releases do not take the lock, so the figures are sure to
// agree with each other only while no sample is being released.
SampleCounts CountingAllocator::Counts() {
  LockHolder holder(&lock);
  SampleCounts counts = {};
  counts.taken = taken;
  counts.returned = returned;
  counts.doubled = doubled;
  for (const CountingSample* sample : issued) {
    const LONG references = sample->RefCount();
    if (references > 0) ++counts.out;
    if (references > 1) ++counts.sharedOut;
  }
  return counts;
}

// Frees the finished wrappers, after which a surplus Release on one of them would touch freed
// memory. Call it when no Release is still running, because a wrapper's count reaches zero before
// its Release has finished using it.
void CountingAllocator::Reclaim() {
  LockHolder holder(&lock);
  size_t kept = 0;
  for (CountingSample* sample : issued) {
    if (sample->RefCount() > 0) {
      // Closes the gaps in place: with A and C in use and B finished, C moves to slot 1 and the
      // list is cut to two. kept never passes the entry being read, so no unread entry is
      // overwritten.
      issued[kept++] = sample;
    } else {
      delete sample;
    }
  }
  issued.resize(kept);
}

// Atomic because wrappers report from whichever thread releases them, without the lock.
void CountingAllocator::SampleReturned() { InterlockedIncrement(&returned); }

void CountingAllocator::SampleDoubled() { InterlockedIncrement(&doubled); }

}  // namespace tacemo::stress
