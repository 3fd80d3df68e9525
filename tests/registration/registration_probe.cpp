// A COM client in a process of its own: creates the filter from the registry
// and reports what it got.
//
//   registration_probe.exe <report file>
//
// The report (UTF-16) holds "created=<HRESULT>" and, when the filter was made,
// "class=<its class id>", "pin=<the id of its pin In>" and "module=<the full
// path of the file it came from>", one per line. The exit code is 0 when the
// filter was created and answers as the filter, else the failing HRESULT.
#include <windows.h>

#include <objbase.h>
#include <strmif.h>

#include <string>

namespace {

// {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}
const CLSID kFilterClass = {
    0x5b0d7c31, 0x92ae, 0x4f60, {0xa1, 0xd8, 0x3e, 0x47, 0xc9, 0xb2, 0xf0, 0x5a}};

std::wstring Hex(HRESULT value) {
  wchar_t text[16];
  wsprintfW(text, L"0x%08lX", static_cast<unsigned long>(value));
  return text;
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[39] = L"";
  StringFromGUID2(guid, text, 39);
  return text;
}

// The file that holds the object's code: the one its vtable lies in.
std::wstring ModuleOf(IUnknown* object) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          *reinterpret_cast<LPCWSTR*>(object), &module)) {
    return std::wstring();
  }
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size())));
  return path;
}

HRESULT Probe(std::wstring* report) {
  IBaseFilter* filter = nullptr;
  HRESULT result = CoCreateInstance(kFilterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter));
  *report += L"created=" + Hex(result) + L"\n";
  if (FAILED(result)) return result;
  CLSID classId = GUID_NULL;
  result = filter->GetClassID(&classId);
  *report += L"class=" + GuidText(classId) + L"\n";
  IPin* pin = nullptr;
  if (SUCCEEDED(result)) result = filter->FindPin(L"In", &pin);
  if (pin) {
    LPWSTR id = nullptr;
    if (SUCCEEDED(pin->QueryId(&id)) && id) *report += L"pin=" + std::wstring(id) + L"\n";
    CoTaskMemFree(id);
    pin->Release();
  }
  *report += L"module=" + ModuleOf(filter) + L"\n";
  filter->Release();
  if (SUCCEEDED(result) && !IsEqualCLSID(classId, kFilterClass)) result = E_UNEXPECTED;
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const HRESULT init = CoInitialize(nullptr);
  std::wstring report;
  const HRESULT result = SUCCEEDED(init) ? Probe(&report) : init;
  if (SUCCEEDED(init)) CoUninitialize();
  if (argc > 1) {
    const HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written,
                nullptr);
      CloseHandle(file);
    }
  }
  return SUCCEEDED(result) ? 0 : static_cast<int>(result);
}
