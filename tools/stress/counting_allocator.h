#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>
#include <wrl/client.h>

#include "object/critical_lock.h"
#include "object/thread_annotations.h"

namespace tacemo::stress {

class CountingAllocator;

// What a CountingAllocator has seen of its samples.
struct SampleCounts {
  LONG taken;      // handed out by GetBuffer
  LONG returned;   // came back by their last Release
  LONG doubled;    // a Release after the last one
  LONG out;        // taken and not back
  LONG sharedOut;  // out and referenced by more than one holder
};

// A sample of the platform's allocator behind a count of its own: every
// IMediaSample and IMediaSample2 call goes to the platform's sample, but its
// references are counted here, so that a reference released once too often is
// caught (the wrapper is not freed when its count reaches zero; it waits in its
// allocator until Reclaim) and the platform's sample goes back the moment the
// last holder lets go. Created only by CountingAllocator::GetBuffer. Any thread.
class CountingSample final : public IMediaSample2 {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL isSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL isPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL isDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
  STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

  LONG RefCount() const { return refCount; }

 private:
  friend class CountingAllocator;

  CountingSample(CountingAllocator* owner, IMediaSample* platformSample);
  ~CountingSample() = default;

  CountingAllocator* const owner;  // holds a reference while the sample is out
  Microsoft::WRL::ComPtr<IMediaSample> inner;
  Microsoft::WRL::ComPtr<IMediaSample2> inner2;  // null when the platform's has none
  volatile LONG refCount;                        // Interlocked only
};

// An IMemAllocator that hands out the platform allocator's samples
// (CLSID_MemoryAllocator) as CountingSamples and keeps the tally of them;
// everything else goes to the platform's allocator unchanged, so commit,
// decommit and a GetBuffer blocked until a sample comes back or the allocator
// is decommitted behave exactly as the platform's do. Create gives one
// reference. Any thread.
class CountingAllocator final : public IMemAllocator {
 public:
  static HRESULT Create(CountingAllocator** out);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                         DWORD flags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

  SampleCounts Counts();
  // Frees the wrappers whose samples are back. Only while nobody can still
  // hold one wrongly: after a stop, with the streaming thread quiet.
  void Reclaim();

 private:
  friend class CountingSample;

  CountingAllocator() = default;
  ~CountingAllocator();

  void SampleReturned();
  void SampleDoubled();

  volatile LONG refCount = 1;  // Interlocked only
  Microsoft::WRL::ComPtr<IMemAllocator> platform;
  CriticalLock lock;
  std::vector<CountingSample*> issued GUARDED_BY(lock);  // every wrapper not yet reclaimed
  LONG taken GUARDED_BY(lock) = 0;
  volatile LONG returned = 0;
  volatile LONG doubled = 0;
};

}  // namespace tacemo::stress
