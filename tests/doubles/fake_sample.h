#pragma once

#include <windows.h>

#include <strmif.h>

#include <vector>
#include <wrl/client.h>

#include "doubles/test_com.h"
#include "object/critical_lock.h"

namespace tacemo::testing {

class FakeAllocator;

// A media sample with a small buffer whose times, flags and media type the test
// sets. With exposeSample2 false it answers IMediaSample only, like the samples
// of allocators that predate IMediaSample2.
//
// Times: none until set; GetTime then fails with VFW_E_SAMPLE_TIME_NOT_SET. A
// start without a stop gives VFW_S_NO_STOP_TIME and stop = start + 1, as the
// platform's samples do.
// Media type: none until set; GetMediaType then gives S_FALSE and null. Once set,
// GetMediaType gives S_OK with a CoTaskMem copy that the caller frees
// (FreeCoTaskMediaType), and GetProperties sets AM_SAMPLE_TYPECHANGED with
// pMediaType pointing at the sample's own copy (valid while the sample lives and
// its type is unchanged).
//
// Starts with one reference, owned by the creator. A sample from FakeAllocator
// holds a reference on it and goes back to it on its last Release; over the
// platform's allocator its buffer is the platform sample's, which goes back to
// the platform's allocator then. Any thread.
class FakeSample : public IMediaSample2 {
 public:
  static constexpr LONG kDefaultBufferSize = 256;

  explicit FakeSample(bool exposeSample2 = true, LONG bufferSize = kDefaultBufferSize);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  // Null start clears the times; null stop sets the start alone.
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL isSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL isPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
  // A deep copy; null clears the type.
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL isDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

  // Fills the first min(size, sizeof(AM_SAMPLE2_PROPERTIES)) bytes; the
  // FailGetProperties result instead when one is set.
  STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
  // Takes the flags, times, actual length and (with AM_SAMPLE_TYPECHANGED) the
  // media type of a whole record.
  STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

  // Both times (a call with two literal zeros is ambiguous: write 0LL).
  void SetTime(REFERENCE_TIME start, REFERENCE_TIME stop);
  void SetStartTimeOnly(REFERENCE_TIME start);
  void ClearTime();
  // As the COM SetMediaType, for a constant type (a null argument needs a cast
  // to pick an overload; ClearMediaType says it plainly).
  void SetMediaType(const AM_MEDIA_TYPE* type);
  void ClearMediaType();
  // Makes GetProperties return hr without filling anything; S_OK ends it.
  void FailGetProperties(HRESULT hr);

  int GetPropertiesCalls();
  int GetPointerCalls();
  // The size the last GetProperties call passed (0 before the first).
  DWORD LastPropertiesSize();
  bool ExposesSample2() const { return exposeSample2; }

  LONG RefCount() const { return refCount.Value(); }

 protected:
  // Only Release destroys a double.
  virtual ~FakeSample();

 private:
  friend class FakeAllocator;

  // A sample of owner's, which it holds a reference on until its last Release;
  // its buffer is platformSample's when one is given, else its own.
  FakeSample(FakeAllocator* owner, LONG bufferSize, IMediaSample* platformSample);
  BYTE* Buffer() REQUIRES(lock);
  LONG BufferSize() REQUIRES(lock);

  DWORD SampleFlags() REQUIRES(lock);
  HRESULT StoreMediaType(const AM_MEDIA_TYPE* type) REQUIRES(lock);

  DoubleRefCount refCount;
  const bool exposeSample2;
  FakeAllocator* const owner;  // holds a reference; null for a free-standing sample
  CriticalLock lock;
  std::vector<BYTE> buffer GUARDED_BY(lock);
  // The platform's sample whose buffer this one lends, until the last Release.
  Microsoft::WRL::ComPtr<IMediaSample> platformSample GUARDED_BY(lock);
  bool returned = false;  // set once, by the last Release of an allocator's sample
  LONG actualLength GUARDED_BY(lock) = 0;
  bool hasStart GUARDED_BY(lock) = false;
  bool hasStop GUARDED_BY(lock) = false;
  REFERENCE_TIME startTime GUARDED_BY(lock) = 0;
  REFERENCE_TIME stopTime GUARDED_BY(lock) = 0;
  bool hasMediaTime GUARDED_BY(lock) = false;
  LONGLONG mediaStart GUARDED_BY(lock) = 0;
  LONGLONG mediaStop GUARDED_BY(lock) = 0;
  bool syncPoint GUARDED_BY(lock) = false;
  bool preroll GUARDED_BY(lock) = false;
  bool discontinuity GUARDED_BY(lock) = false;
  bool hasMediaType GUARDED_BY(lock) = false;
  AM_MEDIA_TYPE mediaType GUARDED_BY(lock) = {};
  HRESULT propertiesResult GUARDED_BY(lock) = S_OK;
  int propertiesCalls GUARDED_BY(lock) = 0;
  int pointerCalls GUARDED_BY(lock) = 0;
  DWORD lastPropertiesSize GUARDED_BY(lock) = 0;
};

}  // namespace tacemo::testing
