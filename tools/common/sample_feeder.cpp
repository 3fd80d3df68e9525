/*
 * Runs a thread that takes buffers from an allocator and pushes them into a sink, timing each
 * step. Start resets the shared counters and creates the thread, Feed then loops over DeliverOne
 * and looks at the stop flag once before each sample. A successful Join closes the handle, which
 * is what allows another Start.
 */
#include "sample_feeder.h"

#include <objbase.h>

#include <algorithm>

#include "object/result.h"
#include "support/precise_clock.h"
#include "support/scoped_co_init.h"

namespace tacemo::tools {
namespace {

// Small stacks: the scale runs start hundreds of feeders in a 32-bit process.
constexpr SIZE_T kFeederStackBytes = 64 * 1024;

}  // namespace

SampleFeeder::SampleFeeder(IMemAllocator* sampleAllocator, SampleSink* sampleSink)
    : allocator(sampleAllocator), sink(sampleSink) {}

SampleFeeder::~SampleFeeder() {
  RequestStop();
  Join(INFINITE);
}

HRESULT SampleFeeder::Start(const FeedPlan& newPlan) {
  if (thread) return E_UNEXPECTED;
  if (!allocator || !sink) return E_POINTER;
  plan = newPlan;
  // Reset before CreateThread, because the new thread may use these at once.
  stopRequested = 0;
  delivered = 0;
  inDeliver = 0;
  deliveries.clear();
  // A plan of 1000 samples reserves 1000 entries under the default limit; an open-ended one
  // reserves 4096 and grows from there.
  deliveries.reserve(plan.sampleCount > 0
                         ? std::min(static_cast<size_t>(plan.sampleCount), plan.recordLimit)
                         : std::min<size_t>(plan.recordLimit, 4096));
  // With this flag the size is the reserved address space; without it, it would only set the
  // initial commit.
  thread = CreateThread(nullptr, kFeederStackBytes, ThreadMain, this,
                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return thread ? S_OK : LastErrorResult();
}

void SampleFeeder::RequestStop() { InterlockedExchange(&stopRequested, 1); }

bool SampleFeeder::Join(DWORD timeoutMs) {
  if (!thread) return true;
  // A time-out keeps the handle, so Join can be called again.
  if (WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0) return false;
  CloseHandle(thread);
  thread = nullptr;
  return true;
}

DWORD WINAPI SampleFeeder::ThreadMain(void* self) {
  // The objects it calls are free-threaded; the apartment only keeps COM
  // content should one of them ask.
  const support::ScopedCoInit com;
  static_cast<SampleFeeder*>(self)->Feed();
  return 0;
}

Delivery SampleFeeder::DeliverOne(IMemAllocator* allocator, SampleSink* sink, REFERENCE_TIME start,
                                  REFERENCE_TIME stop, bool timeStamps) {
  Delivery delivery;
  delivery.start = start;
  delivery.stop = stop;
  delivery.bufferAt = support::PreciseNow();
  IMediaSample* sample = nullptr;
  delivery.bufferResult = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(delivery.bufferResult) || !sample) {
    // Success without a sample is turned into a failure, so that stopOnFailure and the delivered
    // count treat it as one.
    if (SUCCEEDED(delivery.bufferResult)) delivery.bufferResult = E_POINTER;
    delivery.receiveResult = delivery.bufferResult;
    return delivery;
  }
  if (timeStamps) {
    sample->SetTime(&start, &stop);
  } else {
    // The allocator reuses its samples, so times from an earlier round have to be cleared.
    sample->SetTime(nullptr, nullptr);
  }
  delivery.receiveAt = support::PreciseNow();
  delivery.receiveResult = sink->Deliver(sample, start, stop);
  delivery.returnAt = support::PreciseNow();
  sample->Release();
  return delivery;
}

void SampleFeeder::Feed() {
  bool completed = true;
  for (LONG index = 0; plan.sampleCount == 0 || index < plan.sampleCount; ++index) {
    if (stopRequested) {
      completed = false;
      break;
    }
    const REFERENCE_TIME start = plan.firstStart + index * plan.length;
    // Raised across GetBuffer too, so waiting for a free buffer also reads as non-zero.
    InterlockedExchange(&inDeliver, 1);
    const Delivery delivery =
        DeliverOne(allocator.Get(), sink, start, start + plan.length, plan.timeStamps);
    InterlockedExchange(&inDeliver, 0);
    if (deliveries.size() < plan.recordLimit) deliveries.push_back(delivery);
    if (SUCCEEDED(delivery.bufferResult)) InterlockedIncrement(&delivered);
    if (plan.stopOnFailure && FAILED(delivery.receiveResult)) {
      completed = false;
      break;
    }
  }
  if (completed && plan.endOfStream) sink->DeliverEndOfStream();
}

}  // namespace tacemo::tools
