#pragma once

#include <windows.h>

#include <strmif.h>

#include "doubles/test_com.h"
#include "object/critical_lock.h"
#include "platform/sync_event.h"

namespace tacemo::testing {

// An allocator that counts its Commit and Decommit calls and hands out
// FakeSamples of its buffer size. Like the platform's, it has cBuffers samples
// to lend: GetBuffer blocks while all are out (VFW_E_TIMEOUT with AM_GBF_NOWAIT)
// until one comes back or Decommit releases the waiter with
// VFW_E_NOT_COMMITTED. Each sample holds a reference on the allocator until its
// last Release returns it. Defaults: 1 buffer of 256 bytes, alignment 1.
//
// Starts with one reference, owned by the creator. Any thread; one lock, not
// held while GetBuffer waits.
class FakeAllocator : public IMemAllocator {
 public:
  FakeAllocator();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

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

  LONG RefCount() const { return refCount.Value(); }

 protected:
  // Only Release destroys a double.
  virtual ~FakeAllocator();

 private:
  friend class FakeSample;

  void SampleReturned();

  DoubleRefCount refCount;
  CriticalLock lock;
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
