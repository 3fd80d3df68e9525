/*
 * Walks a filter's pins by index, using a pin count and version copied from the filter. When the
 * filter's version differs, Next starts again at the first pin and passes over those it remembers
 * handing out, while Skip and Clone fail until Next or Reset has caught up. The remembered pins
 * are bare pointers kept for comparison; the references handed out belong to the caller.
 */
#include "filter/pin_enumerator.h"

#include <vfwmsgs.h>

#include <new>

#include "filter/filter_core.h"
#include "filter/pin_core.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {

PinEnumerator::PinEnumerator(FilterCore* enumeratedFilter, const PinEnumerator* source)
    : SingleInterfaceObject(1),
      position(0),
      pinCount(0),
      filter(enumeratedFilter),
      version(0),
      handedOutCount(0),
      handedOutCapacity(0) {
  filter->AsBaseFilter()->AddRef();
  if (source) {
    position = source->position;
    pinCount = source->pinCount;
    version = source->version;
    // A clone short of memory remembers fewer pins; it may then return one
    // again, which is better than failing the clone.
    for (LONG index = 0; index < source->handedOutCount; ++index) {
      Remember(source->handedOut[index]);
    }
    return;
  }
  version = filter->PinsVersion();
  pinCount = filter->PinCount();
}

PinEnumerator::~PinEnumerator() { filter->AsBaseFilter()->Release(); }

bool PinEnumerator::WasHandedOut(const PinCore* pin) const {
  for (LONG index = 0; index < handedOutCount; ++index) {
    if (handedOut[index] == pin) return true;
  }
  return false;
}

void PinEnumerator::Remember(const PinCore* pin) {
  // Capacity goes 4, 8, 16; a failed allocation returns before anything changes, so the list stays
  // usable.
  if (handedOutCount == handedOutCapacity) {
    const LONG capacity = handedOutCapacity ? handedOutCapacity * 2 : 4;
    std::unique_ptr<const PinCore*[]> grown(new (std::nothrow) const PinCore*[capacity]);
    if (!grown) return;
    for (LONG index = 0; index < handedOutCount; ++index) grown[index] = handedOut[index];
    handedOut = std::move(grown);
    handedOutCapacity = capacity;
  }
  handedOut[handedOutCount++] = pin;
}

void PinEnumerator::Forget(const PinCore* pin) {
  for (LONG index = 0; index < handedOutCount; ++index) {
    if (handedOut[index] != pin) continue;
    // The last entry fills the gap: forgetting A in A, B, C leaves C, B.
    handedOut[index] = handedOut[--handedOutCount];
    return;
  }
}

// Unlike Reset, keeps handedOut, which Next needs to avoid repeats once position is back at 0.
HRESULT PinEnumerator::Resync() {
  version = filter->PinsVersion();
  pinCount = filter->PinCount();
  position = 0;
  return S_OK;
}

STDMETHODIMP PinEnumerator::Next(ULONG wanted, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  if (fetched) {
    *fetched = 0;
  } else if (wanted > 1) {
    return E_INVALIDARG;
  }
  if (filter->PinsVersion() != version) Resync();
  const LONG unexamined = pinCount > position ? pinCount - position : 0;
  // With 3 pins, position 1 and wanted 5, remaining is 2; the final comparison with wanted then
  // gives S_FALSE.
  ULONG remaining =
      wanted < static_cast<ULONG>(unexamined) ? wanted : static_cast<ULONG>(unexamined);
  if (remaining == 0) return S_FALSE;
  ULONG count = 0;
  while (remaining > 0 && position < pinCount) {
    PinCore* pin = filter->PinAt(position);
    ++position;
    if (!pin) {
      // The caller of a failed Next owns nothing: take back what this call
      // has handed out so far, and forget it was handed out.
      while (count > 0) {
        --count;
        // The cast back is valid because this call stored the pointer from a PinCore. Pins from
        // earlier calls stay remembered.
        Forget(static_cast<PinCore*>(pins[count]));
        pins[count]->Release();
        pins[count] = nullptr;
      }
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // A remembered pin uses up a position but not remaining, so the loop looks further for a new
    // one.
    if (WasHandedOut(pin)) continue;
    pins[count] = pin->AsPin();
    pins[count]->AddRef();
    Remember(pin);
    ++count;
    --remaining;
  }
  if (fetched) *fetched = count;
  return count == wanted ? S_OK : S_FALSE;
}

STDMETHODIMP PinEnumerator::Skip(ULONG count) {
  if (filter->PinsVersion() != version) return VFW_E_ENUM_OUT_OF_SYNC;
  const LONG unexamined = pinCount > position ? pinCount - position : 0;
  // All or nothing: with 2 pins left, Skip(3) leaves position alone. Skipped pins are not
  // remembered, so Next can return them after a resync.
  if (count > static_cast<ULONG>(unexamined)) return S_FALSE;
  position += static_cast<LONG>(count);
  return S_OK;
}

STDMETHODIMP PinEnumerator::Reset() {
  version = filter->PinsVersion();
  pinCount = filter->PinCount();
  position = 0;
  // Makes every pin eligible again; the array and its capacity are kept for reuse.
  handedOutCount = 0;
  return S_OK;
}

STDMETHODIMP PinEnumerator::Clone(IEnumPins** out) {
  if (!out) return E_POINTER;
  if (filter->PinsVersion() != version) {
    *out = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *out = new (std::nothrow) PinEnumerator(filter, this);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tacemo
