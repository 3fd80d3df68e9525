/*
 * Lends samples and keeps count of them, either over buffers of its own or over those of the
 * platform's allocator; which one is fixed at construction. With its own buffers, GetBuffer waits
 * here on an event that a returned sample or Decommit sets; otherwise the wait happens inside the
 * platform's allocator. Samples report back through SampleReturned and SampleDoubled, which keep
 * the counts and the list of issued samples in step under the same lock that guards the settings.
 * The lock is let go around calls that block or wake waiters, since those waiters need it to
 * finish.
 */
#include "doubles/fake_allocator.h"

#include <objbase.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <new>

#include "doubles/fake_sample.h"
#include "object/result.h"

namespace tacemo::testing {

FakeAllocator::FakeAllocator() = default;

FakeAllocator::FakeAllocator(IMemAllocator* platformAllocator) : platform(platformAllocator) {}

// The calling thread must have initialized COM, or CoCreateInstance fails.
HRESULT FakeAllocator::OverPlatform(Microsoft::WRL::ComPtr<FakeAllocator>* out) {
  if (!out) return E_POINTER;
  Microsoft::WRL::ComPtr<IMemAllocator> made;
  RETURN_IF_FAILED(
      CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made)));
  *out = Adopt(new (std::nothrow) FakeAllocator(made.Get()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

FakeAllocator::~FakeAllocator() {
  // Empty for an allocator of its own buffers: each sample there leaves the list as it comes back.
  std::vector<FakeSample*> left;
  {
    LockHolder holder(&lock);
    left.swap(issued);
  }
  // Only samples over the platform's buffers that are back: any other holds a
  // reference on this allocator.
  for (FakeSample* sample : left) delete sample;
}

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

STDMETHODIMP FakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) {
  // The pointer is const after construction, so it can be read without the lock.
  if (platform) return platform->SetProperties(request, actual);
  if (!request || !actual) return E_POINTER;
  LockHolder holder(&lock);
  if (committed) return VFW_E_ALREADY_COMMITTED;
  // Reached after a Decommit while samples are still lent; their buffers keep the old size.
  if (outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
  properties = *request;
  // With a count of 0 a committed GetBuffer could never succeed, as no number of outstanding
  // samples is below it. A request of {0, 0, 0, -5} becomes {1, 1, 1, 0}.
  if (properties.cBuffers < 1) properties.cBuffers = 1;
  if (properties.cbBuffer < 1) properties.cbBuffer = 1;
  if (properties.cbAlign < 1) properties.cbAlign = 1;
  if (properties.cbPrefix < 0) properties.cbPrefix = 0;
  *actual = properties;
  changed.Set();
  return S_OK;
}

STDMETHODIMP FakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* out) {
  if (platform) return platform->GetProperties(out);
  if (!out) return E_POINTER;
  LockHolder holder(&lock);
  *out = properties;
  return S_OK;
}

STDMETHODIMP FakeAllocator::Commit() {
  LockHolder holder(&lock);
  ++commitCalls;
  if (FAILED(commitResult)) return commitResult;
  // A failure here returns before the flag changes.
  if (platform) RETURN_IF_FAILED(platform->Commit());
  committed = true;
  return S_OK;
}

STDMETHODIMP FakeAllocator::Decommit() {
  LockHolder holder(&lock);
  ++decommitCalls;
  if (FAILED(decommitResult)) return decommitResult;
  // The platform's releases its own waiters; not under the lock, which they
  // need on their way out.
  if (platform) {
    // The holder still expects to own the lock when it goes out of scope, so it must be entered
    // again before any return. Other calls can run in the gap and still see the allocator as
    // committed.
    lock.Leave();
    const HRESULT result = platform->Decommit();
    lock.Enter();
    if (FAILED(result)) return result;
  }
  committed = false;
  changed.Set();
  return S_OK;
}

STDMETHODIMP FakeAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (platform) return GetPlatformBuffer(sample, start, stop, flags);
  LockHolder holder(&lock);
  ++getBufferCalls;
  if (FAILED(getBufferResult)) return getBufferResult;
  for (;;) {
    // Everything is checked again after each wake: several waiters may wake for one returned
    // sample, and only the first to get the lock can take it. With one buffer, the second finds 1
    // < 1 false and waits again.
    if (!committed) return VFW_E_NOT_COMMITTED;
    if (outstanding < properties.cBuffers) break;
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    // Every change that can end the wait sets the event under the lock, after
    // this reset.
    changed.Reset();
    ++waiting;
    lock.Leave();
    // No timeout: only a returned sample or a Decommit brings the waiter to an end.
    WaitForSingleObject(changed.Handle(), INFINITE);
    lock.Enter();
    --waiting;
  }
  auto* created = new (std::nothrow) FakeSample(this, properties.cbBuffer, nullptr);
  if (!created) return E_OUTOFMEMORY;
  // Counted only once the sample exists, so a failed allocation uses up no buffer.
  ++outstanding;
  ++taken;
  issued.push_back(created);
  *sample = created;
  return S_OK;
}

HRESULT FakeAllocator::GetPlatformBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                         REFERENCE_TIME* stop, DWORD flags) {
  {
    LockHolder holder(&lock);
    ++getBufferCalls;
    if (FAILED(getBufferResult)) return getBufferResult;
    // Counts the call for as long as it is inside the platform's GetBuffer, whether or not it has
    // to block there.
    ++waiting;
  }
  // The platform's GetBuffer blocks while every buffer is out: not under the lock.
  Microsoft::WRL::ComPtr<IMediaSample> platformSample;
  const HRESULT got = platform->GetBuffer(&platformSample, start, stop, flags);
  // Declared after platformSample and so destroyed first: the local reference on the platform's
  // sample is released outside the lock. On a failed allocation that release gives the buffer
  // back.
  LockHolder holder(&lock);
  --waiting;
  if (FAILED(got)) return got;
  auto* created = new (std::nothrow) FakeSample(this, 0, platformSample.Get());
  if (!created) return E_OUTOFMEMORY;
  ++outstanding;
  ++taken;
  issued.push_back(created);
  *sample = created;
  return S_OK;
}

STDMETHODIMP FakeAllocator::ReleaseBuffer(IMediaSample* sample) {
  {
    // The block ends the lock before the platform's allocator is called below.
    LockHolder holder(&lock);
    ++releaseBufferCalls;
  }
  // Samples come back by their last Release; a direct call is a caller's
  // fault, which the platform's allocator judges.
  return platform ? platform->ReleaseBuffer(sample) : S_OK;
}

void FakeAllocator::FailCommit(HRESULT hr) {
  // S_OK, or any other success code, turns the failure off again.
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

SampleCounts FakeAllocator::Counts() {
  LockHolder holder(&lock);
  SampleCounts counts = {};
  counts.taken = taken;
  counts.returned = returned;
  counts.doubled = doubled;
  // Over the platform's buffers the list also holds samples that are back, with no references.
  // Reference counts of 0, 1 and 2 give two out, one of them shared.
  for (const FakeSample* sample : issued) {
    const LONG references = sample->RefCount();
    if (references > 0) ++counts.out;
    if (references > 1) ++counts.sharedOut;
  }
  return counts;
}

void FakeAllocator::Reclaim() {
  if (!platform) return;  // samples of its own buffers go by themselves
  std::vector<FakeSample*> back;
  {
    LockHolder holder(&lock);
    // Moves the samples still in use to the front in their order. Counts of 1, 0 and 2 keep the
    // first and third, and the list shrinks to two.
    size_t kept = 0;
    for (FakeSample* sample : issued) {
      if (sample->RefCount() > 0) {
        issued[kept++] = sample;
      } else {
        back.push_back(sample);
      }
    }
    issued.resize(kept);
  }
  // Deleted after the lock is released, when the list no longer holds them.
  for (FakeSample* sample : back) delete sample;
}

void FakeAllocator::SampleReturned(FakeSample* sample, bool kept) {
  LockHolder holder(&lock);
  --outstanding;
  ++returned;
  // A sample that is not kept must leave the list now, or Counts would read it after it is gone.
  if (!kept) issued.erase(std::remove(issued.begin(), issued.end(), sample), issued.end());
  // Wakes every GetBuffer waiting for one of its own buffers; over the platform's, nobody waits on
  // this event.
  changed.Set();
}

void FakeAllocator::SampleDoubled() {
  LockHolder holder(&lock);
  ++doubled;
}

}  // namespace tacemo::testing
