#pragma once

#include <windows.h>

#include <strmif.h>

#include <memory>

#include "object/single_interface_object.h"

namespace tacemo {

class FilterCore;
class PinCore;

// IEnumPins over a filter's pins (PinCount, PinAt). Holds a reference on the
// filter; not counted in LiveObjectCount. After a change of the pin set, Next
// starts over without returning a pin twice. One thread at a time, except
// AddRef and Release.
class PinEnumerator final : public SingleInterfaceObject<IEnumPins> {
 public:
  // Starts with one reference, which the creator hands out.
  PinEnumerator(FilterCore* filter, const PinEnumerator* source);

  STDMETHODIMP Next(ULONG wanted, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** out) override;

 private:
  ~PinEnumerator() override;
  HRESULT Resync();
  bool WasHandedOut(const PinCore* pin) const;
  // Not remembering a pin, short of memory, only risks returning it again
  // after a change.
  void Remember(const PinCore* pin);
  void Forget(const PinCore* pin);

  LONG position;
  LONG pinCount;
  FilterCore* const filter;  // counted reference, through its IBaseFilter face
  LONG version;
  // The pins handed out since the last Reset, in no order.
  std::unique_ptr<const PinCore*[]> handedOut;
  LONG handedOutCount;
  LONG handedOutCapacity;
};

}  // namespace tacemo
