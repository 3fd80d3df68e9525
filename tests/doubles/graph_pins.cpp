#include "doubles/graph_pins.h"

#include <vfwmsgs.h>

#include <wrl/client.h>

namespace tacemo::testing {

HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out) {
  Microsoft::WRL::ComPtr<IEnumPins> pins;
  const HRESULT enumerated = filter->EnumPins(&pins);
  if (FAILED(enumerated)) return enumerated;
  Microsoft::WRL::ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION found;
    if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) {
      *out = pin.Detach();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

}  // namespace tacemo::testing
