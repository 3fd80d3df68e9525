#include "doubles/fake_allocator.h"

#include <vfwmsgs.h>

#include <new>

#include "doubles/fake_sample.h"

namespace tacemo::testing {

FakeAllocator::FakeAllocator() = default;

FakeAllocator::~FakeAllocator() = default;

STDMETHODIMP FakeAllocator::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IMemAllocator)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IMemAllocator*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) FakeAllocator::AddRef() { return refCount.Increment(); }

STDMETHODIMP_(ULONG) FakeAllocator::Release() {
  const ULONG count = refCount.Decrement();
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP FakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  LockHolder holder(&lock);
  if (committed) return VFW_E_ALREADY_COMMITTED;
  if (outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
  properties = *request;
  if (properties.cBuffers < 1) properties.cBuffers = 1;
  if (properties.cbBuffer < 1) properties.cbBuffer = 1;
  if (properties.cbAlign < 1) properties.cbAlign = 1;
  if (properties.cbPrefix < 0) properties.cbPrefix = 0;
  *actual = properties;
  changed.Set();
  return S_OK;
}

STDMETHODIMP FakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* out) {
  if (!out) return E_POINTER;
  LockHolder holder(&lock);
  *out = properties;
  return S_OK;
}

STDMETHODIMP FakeAllocator::Commit() {
  LockHolder holder(&lock);
  ++commitCalls;
  if (FAILED(commitResult)) return commitResult;
  committed = true;
  return S_OK;
}

STDMETHODIMP FakeAllocator::Decommit() {
  LockHolder holder(&lock);
  ++decommitCalls;
  if (FAILED(decommitResult)) return decommitResult;
  committed = false;
  changed.Set();
  return S_OK;
}

STDMETHODIMP FakeAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* /*start*/,
                                      REFERENCE_TIME* /*stop*/, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  LockHolder holder(&lock);
  ++getBufferCalls;
  if (FAILED(getBufferResult)) return getBufferResult;
  for (;;) {
    if (!committed) return VFW_E_NOT_COMMITTED;
    if (outstanding < properties.cBuffers) break;
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    // Every change that can end the wait sets the event under the lock, after
    // this reset.
    changed.Reset();
    ++waiting;
    lock.Leave();
    WaitForSingleObject(changed.Handle(), INFINITE);
    lock.Enter();
    --waiting;
  }
  auto* created = new (std::nothrow) FakeSample(this, properties.cbBuffer);
  if (!created) return E_OUTOFMEMORY;
  ++outstanding;
  *sample = created;
  return S_OK;
}

STDMETHODIMP FakeAllocator::ReleaseBuffer(IMediaSample* /*sample*/) {
  LockHolder holder(&lock);
  ++releaseBufferCalls;
  return S_OK;
}

void FakeAllocator::FailCommit(HRESULT hr) {
  LockHolder holder(&lock);
  commitResult = hr;
}

void FakeAllocator::FailDecommit(HRESULT hr) {
  LockHolder holder(&lock);
  decommitResult = hr;
}

void FakeAllocator::FailGetBuffer(HRESULT hr) {
  LockHolder holder(&lock);
  getBufferResult = hr;
}

int FakeAllocator::CommitCalls() {
  LockHolder holder(&lock);
  return commitCalls;
}

int FakeAllocator::DecommitCalls() {
  LockHolder holder(&lock);
  return decommitCalls;
}

int FakeAllocator::GetBufferCalls() {
  LockHolder holder(&lock);
  return getBufferCalls;
}

int FakeAllocator::ReleaseBufferCalls() {
  LockHolder holder(&lock);
  return releaseBufferCalls;
}

bool FakeAllocator::IsCommitted() {
  LockHolder holder(&lock);
  return committed;
}

int FakeAllocator::OutstandingSamples() {
  LockHolder holder(&lock);
  return outstanding;
}

int FakeAllocator::WaitingGetBuffers() {
  LockHolder holder(&lock);
  return waiting;
}

void FakeAllocator::SampleReturned() {
  LockHolder holder(&lock);
  --outstanding;
  changed.Set();
}

}  // namespace tacemo::testing
