// Prints the version resource of each file named on the command line, read
// the way the file's properties on Windows read it (GetFileVersionInfoW and
// VerQueryValueW), as UTF-8 "name=value" lines:
//   file=<path>
//   FixedFileVersion=1.0.0.0
//   FixedProductVersion=1.0.0.0
//   FileType=dll|app|other
//   <string name>=<value>   for each string of the first translation
// Exits 1 when a file has no version resource or cannot be read.
#include <windows.h>

#include <shellapi.h>
#include <winver.h>

#include <cwchar>
#include <memory>
#include <new>

namespace {

const wchar_t* const kStringNames[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                       L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                       L"ProductName",  L"ProductVersion",  L"OLESelfRegister"};

void WriteUtf8(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]);
  if (!buffer) return;
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer.get(), bytes, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer.get(), bytes - 1, &written, nullptr);
}

void WriteLine(const wchar_t* name, const wchar_t* value) {
  WriteUtf8(name);
  WriteUtf8(L"=");
  WriteUtf8(value);
  WriteUtf8(L"\n");
}

void WriteVersion(const wchar_t* name, DWORD high, DWORD low) {
  wchar_t text[64];
  wsprintfW(text, L"%u.%u.%u.%u", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
  WriteLine(name, text);
}

bool PrintVersionInfo(const wchar_t* path) {
  WriteLine(L"file", path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size]);
  if (!data || !GetFileVersionInfoW(path, 0, size, data.get())) return false;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.get(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(*fixed) || fixed->dwSignature != VS_FFI_SIGNATURE) {
    return false;
  }
  WriteVersion(L"FixedFileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  WriteVersion(L"FixedProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  WriteLine(L"FileType", fixed->dwFileType == VFT_DLL   ? L"dll"
                         : fixed->dwFileType == VFT_APP ? L"app"
                                                        : L"other");

  // The strings live under the language and code page that the resource
  // lists first, as the properties dialog looks them up.
  WORD* translation = nullptr;
  if (!VerQueryValueW(data.get(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < 2 * sizeof(WORD)) {
    return false;
  }
  for (const wchar_t* name : kStringNames) {
    wchar_t query[128];
    wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(data.get(), query, reinterpret_cast<void**>(&value), &length)) {
      WriteLine(name, length ? value : L"");
    }
  }
  return true;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count < 2) {
    WriteUtf8(L"usage: tacemo_version_query FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < count; ++i) {
    if (!PrintVersionInfo(args[i])) {
      WriteLine(L"error", L"no readable version resource");
      status = 1;
    }
  }
  LocalFree(args);
  return status;
}
