#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>
#include <wrl/client.h>

namespace tacemo::tools {

// Where a feeder hands its samples: the renderer's input pin (through the
// rig's FakeOutputPin) or a stand-in that does what a floor measurement needs
// instead. Called on the feeder's thread.
class SampleSink {
 public:
  // One sample with its stream times (also set on the sample when stamped).
  virtual HRESULT Deliver(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  // After the last sample of a plan that asks for it.
  virtual HRESULT DeliverEndOfStream() { return S_OK; }

 protected:
  ~SampleSink() = default;
};

// What happened to one sample, with PreciseNow readings (100 ns units).
struct Delivery {
  REFERENCE_TIME start = 0;  // the sample's stream times
  REFERENCE_TIME stop = 0;
  LONGLONG bufferAt = 0;   // before IMemAllocator::GetBuffer
  LONGLONG receiveAt = 0;  // before the sink's Deliver (IMemInputPin::Receive)
  LONGLONG returnAt = 0;   // when Deliver returned
  HRESULT bufferResult = S_OK;
  HRESULT receiveResult = S_OK;
};

// One stream of samples, back to back: sample i covers
// [firstStart + i * length, firstStart + (i + 1) * length).
struct FeedPlan {
  LONG sampleCount = 0;  // 0: until RequestStop
  REFERENCE_TIME firstStart = 0;
  REFERENCE_TIME length = 100000;  // 10 ms
  bool timeStamps = true;          // false: SetTime(null, null), the sample has none
  bool endOfStream = false;        // end of stream after the last sample (not after a stop)
  bool stopOnFailure = true;       // a failed GetBuffer or Deliver ends the stream
  size_t recordLimit = 1 << 20;    // deliveries recorded at most (the rest are only counted)
};

// An upstream streaming thread: takes buffers from an allocator, stamps them
// and hands them to a sink one at a time, recording when each went in and
// came back. Owns its thread; the allocator and sink must outlive it.
//
// Start, RequestStop, Join and the accessors are for one controlling thread;
// Delivered and InDeliver may be read from any thread while it runs.
class SampleFeeder {
 public:
  SampleFeeder(IMemAllocator* allocator, SampleSink* sink);
  ~SampleFeeder();  // asks the thread to stop and waits for it without limit
  SampleFeeder(const SampleFeeder&) = delete;
  SampleFeeder& operator=(const SampleFeeder&) = delete;

  // Starts the thread on `plan`; a previous stream must have been joined.
  HRESULT Start(const FeedPlan& plan);

  // The thread stops before its next sample (a Deliver in progress is not
  // interrupted: stop or flush the renderer for that).
  void RequestStop();

  // Waits for the thread; true when it has ended.
  bool Join(DWORD timeoutMs);

  // Samples whose Deliver has returned, so far.
  LONG Delivered() const { return delivered; }
  // Non-zero while the thread is inside Deliver.
  LONG InDeliver() const { return inDeliver; }

  // Valid once joined.
  const std::vector<Delivery>& Deliveries() const { return deliveries; }

  // One sample on the calling thread, as the feeder's thread delivers it.
  static Delivery DeliverOne(IMemAllocator* allocator, SampleSink* sink, REFERENCE_TIME start,
                             REFERENCE_TIME stop, bool timeStamps);

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Feed();

  Microsoft::WRL::ComPtr<IMemAllocator> allocator;
  SampleSink* const sink;  // not owned
  FeedPlan plan;
  HANDLE thread = nullptr;
  volatile LONG stopRequested = 0;
  volatile LONG delivered = 0;
  volatile LONG inDeliver = 0;
  std::vector<Delivery> deliveries;  // written by the thread until it ends
};

}  // namespace tacemo::tools
