// What an application that creates the platform's audio renderers by class id
// gets: one line per class, "NAME CLSID" of the object created (its
// GetClassID), or "NAME failed 0x...". Exits 1 when COM cannot start.
#include <windows.h>

#include <stdio.h>
#include <strmif.h>
#include <uuids.h>

#include <wrl/client.h>

#include "exit_settle.h"

using Microsoft::WRL::ComPtr;

namespace {

struct PlatformClass {
  const char* name;
  const CLSID* classId;
};

const PlatformClass kPlatformClasses[] = {{"DSoundRender", &CLSID_DSoundRender},
                                          {"AudioRender", &CLSID_AudioRender}};

void Probe(const PlatformClass& platform) {
  ComPtr<IBaseFilter> filter;
  HRESULT hr =
      CoCreateInstance(*platform.classId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
  CLSID created = GUID_NULL;
  if (SUCCEEDED(hr)) hr = filter->GetClassID(&created);
  if (FAILED(hr)) {
    printf("%s failed 0x%08lX\n", platform.name, static_cast<unsigned long>(hr));
    return;
  }
  wchar_t text[39] = L"";
  StringFromGUID2(created, text, 39);
  printf("%s %ls\n", platform.name, text);
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  for (const PlatformClass& platform : kPlatformClasses) Probe(platform);
  CoUninitialize();
  // Run by the package tests beside other work: a 32-bit process ending
  // normally can be killed by the platform as it ends.
  tacemo::testing::EndSettled(0);
}
