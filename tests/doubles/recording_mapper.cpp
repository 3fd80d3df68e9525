/*
 * Stands in for the two DirectShow filter mappers and writes down what registration code asks of
 * them, without registering anything. Each supported method turns its arguments into text and
 * passes it to MapperLog::Record, which logs the call and looks up the HRESULT to give back. Both
 * doubles can point at one log, so calls made through either interface then form one sequence.
 * They use the log through a plain pointer, so it has to outlive them.
 */
#include "doubles/recording_mapper.h"

#include <objbase.h>

namespace tacemo::testing {

namespace {

// Keeps a null pointer apart from an empty string: the first gives null without quotes, the second
// a pair of quotes.
std::wstring Quoted(const wchar_t* text) {
  return text ? L"\"" + std::wstring(text) + L"\"" : L"null";
}
std::wstring Guid(const GUID* guid) { return guid ? GuidString(*guid) : L"null"; }
// Any nonzero BOOL gives 1, so callers that pass different true values log the same text.
std::wstring Flag(BOOL value) { return value ? L"1" : L"0"; }
std::wstring Hex(DWORD value) {
  // The text takes 11 characters with its terminator: 0x, eight digits and the null. A value of
  // 0x200000 becomes 0x00200000.
  wchar_t text[16];
  wsprintfW(text, L"0x%08lX", value);
  return text;
}

std::wstring DescribeFilter2(const REGFILTER2* filter) {
  if (!filter) return L" filter=null";
  std::wstring text = L" version=" + std::to_wstring(filter->dwVersion) + L" merit=" +
                      Hex(filter->dwMerit) + L" pins=" + std::to_wstring(filter->cPins);
  // dwVersion says which member of the REGFILTER2 union is in use. Version 1 has rgPins; version 2
  // has an array of another struct in its place, which must not be read as REGFILTERPINS.
  if (filter->dwVersion != 1) return text;
  for (ULONG p = 0; p < filter->cPins; ++p) {
    const REGFILTERPINS& pin = filter->rgPins[p];
    text += L" [" + Quoted(pin.strName) + L" rendered=" + Flag(pin.bRendered) + L" output=" +
            Flag(pin.bOutput) + L" zero=" + Flag(pin.bZero) + L" many=" + Flag(pin.bMany) +
            L" connectsTo=" + Guid(pin.clsConnectsToFilter) + L" connectsToPin=" +
            Quoted(pin.strConnectsToPin) + L" types=";
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      // The comma goes before each type but the first, giving major/minor,major/minor.
      text += (t ? L"," : L"") + Guid(pin.lpMediaType[t].clsMajorType) + L"/" +
              Guid(pin.lpMediaType[t].clsMinorType);
    }
    text += L"]";
  }
  return text;
}

}  // namespace

HRESULT MapperLog::Record(const std::wstring& method, const CLSID& classId,
                          const std::wstring& details, const wchar_t* pin) {
  // One entry goes to each of the three lists, so the same index means the same call in all of
  // them. Unexpected adds to calls alone, so the indexes match only while it has not run.
  calls.push_back(method + L" " + GuidString(classId) + details);
  const std::wstring name = label ? label(classId) : GuidString(classId);
  summary.push_back(method + L" " + name + (pin ? L" " + std::wstring(pin) : L""));
  // The test for a set probe comes first because calling an empty std::function throws. The probe
  // runs during the call, so it sees the state of that moment.
  serverKeysPresent.push_back(serverKeyPresent && serverKeyPresent(classId));
  // The key is the method text with its prefix, so a result for 2:RegisterFilter leaves
  // 1:RegisterFilter alone. The call is logged before this lookup, so one that is told to fail
  // still shows up.
  const auto found = results.find(method);
  return found == results.end() ? S_OK : found->second;
}

void MapperLog::Clear() {
  calls.clear();
  summary.clear();
  serverKeysPresent.clear();
  // A test that wants a failure after Clear has to set it again.
  results.clear();
}

// RecordingMapper2

STDMETHODIMP RecordingMapper2::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterMapper2)) {
    AddRef();
    *out = static_cast<IFilterMapper2*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP RecordingMapper2::CreateCategory(REFCLSID, DWORD, LPCWSTR) { return Unexpected(); }

STDMETHODIMP RecordingMapper2::UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                                REFCLSID classId) {
  return log->Record(L"2:UnregisterFilter", classId,
                     L" category=" + Guid(category) + L" instance=" + Quoted(instance));
}

STDMETHODIMP RecordingMapper2::RegisterFilter(REFCLSID classId, LPCWSTR name, IMoniker** moniker,
                                              const CLSID* category, LPCOLESTR instance,
                                              const REGFILTER2* filter) {
  // For the moniker, the log tells whether a pointer was passed; nothing is written through it.
  return log->Record(L"2:RegisterFilter", classId,
                     L" " + Quoted(name) + L" moniker=" + (moniker ? L"given" : L"null") +
                         L" category=" + Guid(category) + L" instance=" + Quoted(instance) +
                         DescribeFilter2(filter));
}

STDMETHODIMP RecordingMapper2::EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD,
                                                   const GUID*, const REGPINMEDIUM*, const CLSID*,
                                                   BOOL, BOOL, DWORD, const GUID*,
                                                   const REGPINMEDIUM*, const CLSID*) {
  return Unexpected();
}

HRESULT RecordingMapper2::Unexpected() {
  // Goes around Record, so an entry in results can't change the E_NOTIMPL, and the summary stays
  // as it was.
  log->calls.push_back(L"2:unexpected");
  return E_NOTIMPL;
}

// RecordingMapper

STDMETHODIMP RecordingMapper::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterMapper)) {
    AddRef();
    *out = static_cast<IFilterMapper*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP RecordingMapper::RegisterFilter(CLSID classId, LPCWSTR name, DWORD merit) {
  return log->Record(L"1:RegisterFilter", classId, L" " + Quoted(name) + L" merit=" + Hex(merit));
}

STDMETHODIMP RecordingMapper::RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) {
  return Unexpected();
}

STDMETHODIMP RecordingMapper::RegisterPin(CLSID classId, LPCWSTR name, BOOL rendered, BOOL output,
                                          BOOL zero, BOOL many, CLSID connectsToFilter,
                                          LPCWSTR connectsToPin) {
  // The name is passed twice, in the details and as the pin, so that the summary can tell one
  // class's pins apart.
  return log->Record(L"1:RegisterPin", classId,
                     L" " + Quoted(name) + L" rendered=" + Flag(rendered) + L" output=" +
                         Flag(output) + L" zero=" + Flag(zero) + L" many=" + Flag(many) +
                         L" connectsTo=" + GuidString(connectsToFilter) + L" connectsToPin=" +
                         Quoted(connectsToPin),
                     name);
}

STDMETHODIMP RecordingMapper::RegisterPinType(CLSID classId, LPCWSTR pin, CLSID majorType,
                                              CLSID minorType) {
  // The types appear in the details alone, so two types registered for one pin give equal
  // summaries but different calls.
  return log->Record(
      L"1:RegisterPinType", classId,
      L" " + Quoted(pin) + L" " + GuidString(majorType) + L" " + GuidString(minorType), pin);
}

STDMETHODIMP RecordingMapper::UnregisterFilter(CLSID classId) {
  return log->Record(L"1:UnregisterFilter", classId, L"");
}

STDMETHODIMP RecordingMapper::UnregisterFilterInstance(CLSID) { return Unexpected(); }

STDMETHODIMP RecordingMapper::UnregisterPin(CLSID, LPCWSTR) { return Unexpected(); }

STDMETHODIMP RecordingMapper::EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID,
                                                  BOOL, BOOL, CLSID, CLSID) {
  return Unexpected();
}

HRESULT RecordingMapper::Unexpected() {
  log->calls.push_back(L"1:unexpected");
  return E_NOTIMPL;
}

}  // namespace tacemo::testing
