// IAMovieSetup on a filter built on FilterCore registers its setup record with
// the platform's filter mapper and removes it again.

#include "registration/filter_setup.h"

#include <windows.h>

#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>
#include <string>
#include <wrl/client.h>

#include "doubles/test_com.h"
#include "filter/framework_doubles.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::FilterHandle;
using testing::kTestFilterClassId;
using testing::ScopedCoInit;
using testing::TestFilter;

const REGPINTYPES kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(L"Input"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes}};
const FilterSetupInfo kSetup = {&kTestFilterClassId, L"Framework Test Filter", MERIT_DO_NOT_USE + 7,
                                1, kPins};

bool ClassesKeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// The filter mapper's record of the filter, and of its pin, under
// HKEY_CLASSES_ROOT. Read from the registry: enumerating the mapper's filters
// makes the platform probe every audio device.
struct MapperEntries {
  bool filter;
  bool pin;
};

MapperEntries Entries() {
  wchar_t classId[40];
  StringFromGUID2(kTestFilterClassId, classId, 40);
  return {ClassesKeyExists(std::wstring(L"Filter\\") + classId),
          ClassesKeyExists(std::wstring(L"CLSID\\") + classId + L"\\Pins\\Input")};
}

TEST(FilterCoreSetupTest, RegisterAndUnregisterTheSetupRecord) {
  ScopedCoInit com;
  FilterHandle filter(new TestFilter);
  filter->setup = &kSetup;
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(filter->AsBaseFilter()->QueryInterface(IID_PPV_ARGS(&setup)), S_OK);

  ASSERT_EQ(setup->Register(), S_OK);
  EXPECT_TRUE(Entries().filter);
  EXPECT_TRUE(Entries().pin);
  ASSERT_EQ(setup->Unregister(), S_OK);
  EXPECT_FALSE(Entries().filter);
  EXPECT_FALSE(Entries().pin);
  EXPECT_EQ(setup->Unregister(), S_OK) << "a filter that is not registered is no failure";
}

}  // namespace
}  // namespace tacemo
