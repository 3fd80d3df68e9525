#pragma once

#include <windows.h>

#include <strmif.h>

#include <string>
#include <vector>
#include <wrl/client.h>

namespace tacemo::testing {

// One entry of CLSID_AudioRendererCategory as the system device enumerator
// lists it to an application that lets the user choose an output.
struct AudioOutput {
  std::wstring name;     // FriendlyName
  std::wstring classId;  // CLSID, in its string form
  DWORD merit = 0;       // from the entry's FilterData; 0 when it has none
  Microsoft::WRL::ComPtr<IMoniker> moniker;
};

// Every audio output listed, in the enumerator's order; S_OK and none for an
// empty category. Entries whose property bag cannot be bound are left out.
HRESULT ListAudioOutputs(std::vector<AudioOutput>* outputs);

}  // namespace tacemo::testing
