#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>
#include <wrl/client.h>

#include "doubles/test_com.h"
#include "object/critical_lock.h"
#include "platform/sync_event.h"

namespace tacemo::testing {

class FakeSample;

// What a FakeAllocator has seen of its samples.
struct SampleCounts {
  LONG taken;      // handed out by GetBuffer
  LONG returned;   // came back by their last Release
  LONG doubled;    // a Release after the last one (over the platform's buffers only)
  LONG out;        // taken and not back
  LONG sharedOut;  // out and referenced by more than one holder
};

// An allocator that counts its Commit and Decommit calls and hands out
// FakeSamples of its buffer size. Like the platform's, it has cBuffers samples
// to lend: GetBuffer blocks while all are out (VFW_E_TIMEOUT with AM_GBF_NOWAIT)
// until one comes back or Decommit releases the waiter with
// VFW_E_NOT_COMMITTED. Each sample holds a reference on the allocator until its
// last Release returns it. Defaults: 1 buffer of 256 bytes, alignment 1.
//
// Over the platform's allocator (OverPlatform), the buffers, their number and
// the blocking are the platform's (CLSID_MemoryAllocator): every call goes to
// it after being counted (and failed, where a failure is set), and each of its
// samples is lent inside a FakeSample whose buffer is the platform's. The
// platform's sample goes back the moment the last holder lets go; the
// FakeSample stays until Reclaim, so that a release once too often is counted
// (SampleCounts::doubled) rather than freeing memory twice.
//
// Starts with one reference, owned by the creator. Any thread; one lock, not
// held while GetBuffer waits.
class FakeAllocator : public DoubleUnknown<IMemAllocator> {
 public:
  FakeAllocator();
  // A new allocator over a new CLSID_MemoryAllocator of the platform's.
  static HRESULT OverPlatform(Microsoft::WRL::ComPtr<FakeAllocator>* out);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;

  // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while
  // samples are out; a count or size below 1 becomes 1.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  // Counted always; the FailCommit result instead of committing when one is set.
  STDMETHODIMP Commit() override;
  // Counted always; the FailDecommit result instead of decommitting when one is set.
  STDMETHODIMP Decommit() override;
  // A new FakeSample (with IMediaSample2) for the caller; the FailGetBuffer
  // result when one is set, VFW_E_NOT_COMMITTED when not committed.
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                         DWORD flags) override;
  // Counted only: samples come back by their last Release.
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

  void FailCommit(HRESULT hr);
  void FailDecommit(HRESULT hr);
  void FailGetBuffer(HRESULT hr);

  int CommitCalls();
  int DecommitCalls();
  int GetBufferCalls();
  int ReleaseBufferCalls();
  bool IsCommitted();
  // Samples handed out and not yet back.
  int OutstandingSamples();
  // Threads blocked in GetBuffer right now.
  int WaitingGetBuffers();

  SampleCounts Counts();
  // Frees the FakeSamples over the platform's buffers that are back. Only while
  // nobody can still hold one wrongly: after a stop, with the streaming thread
  // quiet.
  void Reclaim();

 protected:
  ~FakeAllocator() override;

 private:
  friend class FakeSample;

  explicit FakeAllocator(IMemAllocator* platform);
  HRESULT GetPlatformBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                            DWORD flags);
  // A sample's last Release; `kept` when it stays in `issued` until Reclaim.
  void SampleReturned(FakeSample* sample, bool kept);
  void SampleDoubled();

  // Null for an allocator of its own buffers; set once, before any sharing.
  const Microsoft::WRL::ComPtr<IMemAllocator> platform;
  CriticalLock lock;
  // Every sample lent and not yet gone (own buffers) or reclaimed (platform's).
  std::vector<FakeSample*> issued GUARDED_BY(lock);
  LONG taken GUARDED_BY(lock) = 0;
  LONG returned GUARDED_BY(lock) = 0;
  LONG doubled GUARDED_BY(lock) = 0;
  // Set on every change a waiting GetBuffer may care about; a waiter resets it
  // under the lock before it waits, so no change is missed.
  SyncEvent changed{TRUE};
  ALLOCATOR_PROPERTIES properties GUARDED_BY(lock) = {1, 256, 1, 0};
  bool committed GUARDED_BY(lock) = false;
  HRESULT commitResult GUARDED_BY(lock) = S_OK;
  HRESULT decommitResult GUARDED_BY(lock) = S_OK;
  HRESULT getBufferResult GUARDED_BY(lock) = S_OK;
  int commitCalls GUARDED_BY(lock) = 0;
  int decommitCalls GUARDED_BY(lock) = 0;
  int getBufferCalls GUARDED_BY(lock) = 0;
  int releaseBufferCalls GUARDED_BY(lock) = 0;
  int outstanding GUARDED_BY(lock) = 0;
  int waiting GUARDED_BY(lock) = 0;
};

}  // namespace tacemo::testing
