#pragma once

#include <windows.h>

#include <strmif.h>

#include "object/single_interface_object.h"

namespace tacemo {

class PinCore;

// IEnumMediaTypes over a pin's proposed types (PinCore::ProposedType). Hands out
// CoTaskMemAlloc'd types the caller owns. Holds a reference on the pin, so on
// its filter; not counted in LiveObjectCount. One thread at a time, except
// AddRef and Release.
class MediaTypeEnumerator final : public SingleInterfaceObject<IEnumMediaTypes> {
 public:
  // With a source, continues at its position and version; starts with one
  // reference, which the creator hands out.
  MediaTypeEnumerator(PinCore* pin, const MediaTypeEnumerator* source);

  STDMETHODIMP Next(ULONG wanted, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** out) override;

 private:
  ~MediaTypeEnumerator() override;

  LONG position;
  PinCore* const pin;  // counted reference, taken through its IPin face
  LONG version;
};

}  // namespace tacemo
