#include "registration/audio_output_category.h"

#include <uuids.h>

#include <wrl/client.h>

#include "object/result.h"

namespace tacemo {
namespace {

// What the mapper answers for an instance that is not (or no longer) there.
bool IsNotRegistered(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// COM for the mapper; uninitialised only when this call initialised it.
class ComScope {
 public:
  ComScope() : initialised(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComScope() {
    if (initialised) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  const bool initialised;
};

}  // namespace

const wchar_t kAudioOutputInstance[] = L"Velostra Tacemo";

HRESULT RegisterAudioOutput(const CLSID& classId, const wchar_t* friendlyName, UINT pinCount,
                            const REGFILTERPINS* pins, BOOL doRegister) {
  ComScope com;
  Microsoft::WRL::ComPtr<IFilterMapper2> mapper;  // released before COM is
  RETURN_IF_FAILED(
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)));
  // Also when registering, so that a new entry replaces an earlier one.
  const HRESULT removed =
      mapper->UnregisterFilter(&CLSID_AudioRendererCategory, kAudioOutputInstance, classId);
  if (!doRegister) return IsNotRegistered(removed) ? S_OK : removed;
  REGFILTER2 filter = {};
  filter.dwVersion = 1;
  filter.dwMerit = MERIT_DO_NOT_USE;
  filter.cPins = pinCount;
  filter.rgPins = pins;
  return mapper->RegisterFilter(classId, friendlyName, nullptr, &CLSID_AudioRendererCategory,
                                kAudioOutputInstance, &filter);
}

}  // namespace tacemo
