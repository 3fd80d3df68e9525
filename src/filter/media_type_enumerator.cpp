/*
 * Walks a pin's proposed media types by index, asking the pin for each one as it is wanted and
 * keeping no list. The version noted at construction or Reset is compared with the pin's current
 * one by Next, Clone and any Skip of more than zero, which fail after a change until Reset is
 * called. Position is the next index to ask for.
 */
#include "filter/media_type_enumerator.h"

#include <objbase.h>
#include <vfwmsgs.h>

#include <climits>
#include <new>

#include "filter/pin_core.h"
#include "media/media_type_record.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {

namespace {

// Positions only grow; a huge Skip must not wrap them into negative indexes.
LONG AdvancePosition(LONG position, ULONG count) {
  // Summed in 64 bits: position 10 plus a count of 0xFFFFFFFF gives 4294967305, which is cut to
  // LONG_MAX.
  const LONGLONG next = static_cast<LONGLONG>(position) + count;
  return next > LONG_MAX ? LONG_MAX : static_cast<LONG>(next);
}

}  // namespace

MediaTypeEnumerator::MediaTypeEnumerator(PinCore* enumeratedPin, const MediaTypeEnumerator* source)
    : SingleInterfaceObject(1), position(0), pin(enumeratedPin), version(0) {
  pin->AsPin()->AddRef();
  if (source) {
    position = source->position;
    // Taken from the source, not the pin, so a type change after the source's last sync still
    // shows in the clone.
    version = source->version;
  } else {
    version = pin->TypesVersion();
  }
}

MediaTypeEnumerator::~MediaTypeEnumerator() { pin->AsPin()->Release(); }

STDMETHODIMP MediaTypeEnumerator::Next(ULONG wanted, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (pin->TypesVersion() != version) return VFW_E_ENUM_OUT_OF_SYNC;
  if (fetched) {
    *fetched = 0;
  } else if (wanted > 1) {
    return E_INVALIDARG;
  }
  ULONG count = 0;
  ULONG remaining = wanted;
  while (remaining > 0) {
    MediaTypeRecord record;
    const HRESULT answer = pin->ProposedType(position, &record);
    // Moves on before the answer is checked: with two types, Next(3) from 0 fetches two, returns
    // S_FALSE and leaves position at 3.
    position = AdvancePosition(position, 1);
    if (answer != S_OK) break;
    auto* handed = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    types[count] = handed;
    if (!handed) break;
    // The block and the pUnk reference move to the caller's structure.
    *handed = record;
    // Otherwise record's destructor would free what the caller now owns.
    record.pUnk = nullptr;
    record.cbFormat = 0;
    record.pbFormat = nullptr;
    ++count;
    --remaining;
  }
  if (fetched) *fetched = count;
  return remaining == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTypeEnumerator::Skip(ULONG count) {
  if (count == 0) return S_OK;
  if (pin->TypesVersion() != version) return VFW_E_ENUM_OUT_OF_SYNC;
  position = AdvancePosition(position, count);
  MediaTypeRecord record;
  // Probes the last type passed over: Skip(3) from 0 asks for index 2, so stopping just past the
  // final type is still S_OK.
  return pin->ProposedType(position - 1, &record) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTypeEnumerator::Reset() {
  position = 0;
  version = pin->TypesVersion();
  return S_OK;
}

STDMETHODIMP MediaTypeEnumerator::Clone(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  if (pin->TypesVersion() != version) {
    *out = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *out = new (std::nothrow) MediaTypeEnumerator(pin, this);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tacemo
