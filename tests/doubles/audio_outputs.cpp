/*
 * Walks the system device enumerator's audio renderer category and turns each moniker into a plain
 * record. ListAudioOutputs binds a moniker to its property bag, and the two readers take the
 * strings and the merit from that bag. A property that is missing or of another type gives an
 * empty string or 0, not an error.
 */
#include "doubles/audio_outputs.h"

#include <ocidl.h>
#include <uuids.h>

#include "object/result.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

std::wstring ReadBagString(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::wstring text;
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = value.bstrVal;
  VariantClear(&value);
  return text;
}

// FilterData is the mapper's REGFILTER2 record: version, then merit.
DWORD ReadMerit(IPropertyBag* bag) {
  VARIANT value;
  VariantInit(&value);
  DWORD merit = 0;
  // Merit is the second DWORD, bytes 4 to 7, so an array of fewer than 8 bytes leaves it at 0.
  if (SUCCEEDED(bag->Read(L"FilterData", &value, nullptr)) && value.vt == (VT_ARRAY | VT_UI1) &&
      value.parray->rgsabound[0].cElements >= 8) {
    const BYTE* data = static_cast<const BYTE*>(value.parray->pvData);
    CopyMemory(&merit, data + 4, sizeof(merit));
  }
  VariantClear(&value);
  return merit;
}

}  // namespace

HRESULT ListAudioOutputs(std::vector<AudioOutput>* outputs) {
  if (!outputs) return E_POINTER;
  outputs->clear();
  ComPtr<ICreateDevEnum> devices;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&devices)));
  ComPtr<IEnumMoniker> monikers;
  // S_FALSE with no enumerator: the category is empty.
  const HRESULT listed = devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0);
  if (listed != S_OK) return FAILED(listed) ? listed : S_OK;
  ComPtr<IMoniker> moniker;
  // ReleaseAndGetAddressOf drops the previous moniker before Next writes the new one; a record
  // already in the list keeps its own reference.
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
    AudioOutput output;
    output.name = ReadBagString(bag.Get(), L"FriendlyName");
    output.classId = ReadBagString(bag.Get(), L"CLSID");
    output.merit = ReadMerit(bag.Get());
    output.moniker = moniker;
    outputs->push_back(output);
  }
  return S_OK;
}

}  // namespace tacemo::testing
