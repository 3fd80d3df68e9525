#pragma once

#include <windows.h>

#include <strmif.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doubles/test_com.h"

namespace tacemo::testing {

// What the mapper doubles were asked, in order: each call in full
// ("1:RegisterPin {class} "Left" rendered=0 ..."), a summary ("1:RegisterPin A
// Left") and, per call, what the probe said then (whether the class's server
// key existed, for the registration tests). The prefix names the interface:
// 1 for IFilterMapper, 2 for IFilterMapper2. Owned by the test; the doubles
// point at it.
struct MapperLog {
  std::vector<std::wstring> calls;
  std::vector<std::wstring> summary;
  std::vector<bool> serverKeysPresent;
  std::map<std::wstring, HRESULT> results;  // by method ("2:RegisterFilter"); S_OK otherwise

  // The short name a summary gives a class; its GUID when not set.
  std::function<std::wstring(const CLSID&)> label;
  // Asked at every call; false when not set.
  std::function<bool(const CLSID&)> serverKeyPresent;

  HRESULT Record(const std::wstring& method, const CLSID& classId, const std::wstring& details,
                 const wchar_t* pin = nullptr);
  // Forgets the calls and the results set; keeps label and serverKeyPresent.
  void Clear();
};

// IFilterMapper2 that records the two calls registration makes
// (UnregisterFilter, RegisterFilter with its REGFILTER2 in full); the others
// are logged as "2:unexpected" and give E_NOTIMPL. Starts with one reference.
// One thread at a time.
class RecordingMapper2 final : public DoubleUnknown<IFilterMapper2> {
 public:
  explicit RecordingMapper2(MapperLog* log) : log(log) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override;
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                REFCLSID classId) override;
  STDMETHODIMP RegisterFilter(REFCLSID classId, LPCWSTR name, IMoniker** moniker,
                              const CLSID* category, LPCOLESTR instance,
                              const REGFILTER2* filter) override;
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** filters, DWORD flags, BOOL exactMatch,
                                   DWORD merit, BOOL inputNeeded, DWORD inputTypes,
                                   const GUID* inputTypeList, const REGPINMEDIUM* inputMedium,
                                   const CLSID* inputCategory, BOOL render, BOOL outputNeeded,
                                   DWORD outputTypes, const GUID* outputTypeList,
                                   const REGPINMEDIUM* outputMedium,
                                   const CLSID* outputCategory) override;

 private:
  ~RecordingMapper2() override = default;
  HRESULT Unexpected();

  MapperLog* const log;  // not owned
};

// IFilterMapper that records the four calls registration makes
// (UnregisterFilter, RegisterFilter, RegisterPin, RegisterPinType); the others
// are logged as "1:unexpected" and give E_NOTIMPL. Starts with one reference.
// One thread at a time.
class RecordingMapper final : public DoubleUnknown<IFilterMapper> {
 public:
  explicit RecordingMapper(MapperLog* log) : log(log) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP RegisterFilter(CLSID classId, LPCWSTR name, DWORD merit) override;
  STDMETHODIMP RegisterFilterInstance(CLSID classId, LPCWSTR name, CLSID* instance) override;
  STDMETHODIMP RegisterPin(CLSID classId, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero,
                           BOOL many, CLSID connectsToFilter, LPCWSTR connectsToPin) override;
  STDMETHODIMP RegisterPinType(CLSID classId, LPCWSTR pin, CLSID majorType,
                               CLSID minorType) override;
  STDMETHODIMP UnregisterFilter(CLSID classId) override;
  STDMETHODIMP UnregisterFilterInstance(CLSID instance) override;
  STDMETHODIMP UnregisterPin(CLSID classId, LPCWSTR name) override;
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** filters, DWORD merit, BOOL inputNeeded,
                                   CLSID inputType, CLSID inputSubtype, BOOL render,
                                   BOOL outputNeeded, CLSID outputType,
                                   CLSID outputSubtype) override;

 private:
  ~RecordingMapper() override = default;
  HRESULT Unexpected();

  MapperLog* const log;  // not owned
};

}  // namespace tacemo::testing
