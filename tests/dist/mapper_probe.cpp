// Lists what the platform's filter mapper offers as a renderer of PCM audio,
// as a graph looking for one would ask IFilterMapper2: one line per filter,
// "CLSID FriendlyName" (ASCII output; names outside ASCII come out as '?').
// Exits 1 when the mapper cannot be asked.
#include <windows.h>

#include <oleauto.h>
#include <stdio.h>
#include <strmif.h>
#include <uuids.h>

#include <wrl/client.h>

#include "exit_settle.h"

using Microsoft::WRL::ComPtr;

namespace {

// The bag's string property, or "?" when it has none.
void PrintProperty(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) {
    for (const wchar_t* c = value.bstrVal; *c; ++c) putchar(*c < 128 ? static_cast<char>(*c) : '?');
  } else {
    putchar('?');
  }
  VariantClear(&value);
}

int ListRenderers() {
  ComPtr<IFilterMapper2> mapper;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
  if (FAILED(hr)) {
    fprintf(stderr, "mapper_probe: no IFilterMapper2 (0x%08lX)\n", static_cast<unsigned long>(hr));
    return 1;
  }
  const GUID types[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  ComPtr<IEnumMoniker> monikers;
  // Above MERIT_DO_NOT_USE, as the graph builder asks: the filter's entry among
  // the audio outputs is below it.
  hr = mapper->EnumMatchingFilters(&monikers, 0, TRUE, MERIT_DO_NOT_USE + 1, TRUE, 1, types,
                                   nullptr, nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr);
  if (FAILED(hr) || !monikers) {
    fprintf(stderr, "mapper_probe: EnumMatchingFilters failed (0x%08lX)\n",
            static_cast<unsigned long>(hr));
    return 1;
  }
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
    PrintProperty(bag.Get(), L"CLSID");
    putchar(' ');
    PrintProperty(bag.Get(), L"FriendlyName");
    putchar('\n');
  }
  return 0;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const int result = ListRenderers();
  CoUninitialize();
  // Run by the package tests beside other work: a 32-bit process ending
  // normally can be killed by the platform as it ends.
  tacemo::testing::EndSettled(static_cast<UINT>(result));
}
