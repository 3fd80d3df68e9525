#include "crash_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "play_status.h"
#include "support/long_path.h"

namespace tacemo::play {

namespace {

constexpr size_t kJsonBytes = 16384;
constexpr char kPlaceholder[] = "\\u0001";

// Two of each, so that the filter never reads one being written: the main
// thread fills the idle one, then publishes it.
struct CrashJson {
  char before[kJsonBytes];  // up to the placeholder
  char after[kJsonBytes];
};
CrashJson crashJson[2];
CrashJson* volatile publishedJson = nullptr;
wchar_t cleanupPaths[2][support::kLongPathChars];
wchar_t* volatile publishedCleanup = nullptr;

// The faulting module's path, read where the crash leaves no stack to spare.
wchar_t faultingModulePath[support::kLongPathChars];
// A file name (up to 255 UTF-16 units) in UTF-8, and the line around it.
constexpr size_t kModuleNameBytes = 3 * MAX_PATH;
constexpr size_t kLineBytes = kModuleNameBytes + 200;

// Writes text into a JSON string's body: the crash line holds a module's name.
void WriteJsonEscaped(HANDLE handle, const char* text) {
  char out[2 * kLineBytes];
  size_t used = 0;
  for (const char* c = text; *c != '\0' && used + 7 < sizeof(out); ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out[used++] = '\\';
      out[used++] = *c;
    } else if (byte < 0x20) {
      used += static_cast<size_t>(snprintf(out + used, sizeof(out) - used, "\\u%04x", byte));
    } else {
      out[used++] = *c;
    }
  }
  DWORD written = 0;
  WriteFile(handle, out, static_cast<DWORD>(used), &written, nullptr);
}

void WriteText(HANDLE handle, const char* text) {
  DWORD written = 0;
  WriteFile(handle, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_BREAKPOINT:
      return "breakpoint";
    case 0xC0000409:  // STATUS_STACK_BUFFER_OVERRUN, also raised by abort-like fast fails
      return "fast fail";
    default:
      return "exception";
  }
}

// Runs on the faulting thread, whose state is unknown: it formats into fixed
// buffers and writes with one system call, allocating nothing.
LONG WINAPI ReportAndExit(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const void* address = record->ExceptionAddress;
  char module[kModuleNameBytes] = "an unknown module";
  unsigned long long offset = reinterpret_cast<ULONG_PTR>(address);
  HMODULE owner = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &owner)) {
    wchar_t* const path = faultingModulePath;
    const DWORD length = GetModuleFileNameW(owner, path, support::kLongPathChars);
    if (length != 0 && length < support::kLongPathChars) {
      const wchar_t* name = path;
      for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') name = c + 1;
      }
      if (WideCharToMultiByte(CP_UTF8, 0, name, -1, module, sizeof(module), nullptr, nullptr) ==
          0) {
        snprintf(module, sizeof(module), "%s", "a module");
      }
      offset -= reinterpret_cast<ULONG_PTR>(owner);
    }
  }
  char line[kLineBytes];
  const int length = snprintf(
      line, sizeof(line), "tacemo-play: crashed: %s 0x%08lX at %s+0x%llX in thread %lu\n",
      ExceptionName(record->ExceptionCode), static_cast<unsigned long>(record->ExceptionCode),
      module, offset, static_cast<unsigned long>(GetCurrentThreadId()));
  DWORD written = 0;
  if (length > 0) {
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
  }
  if (const wchar_t* cleanup = publishedCleanup; cleanup != nullptr) DeleteFileW(cleanup);
  if (const CrashJson* json = publishedJson; json != nullptr && length > 0) {
    // The report's error: the line without its prefix and line end.
    constexpr size_t kPrefix = sizeof("tacemo-play: ") - 1;
    line[length - 1] = '\0';
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteText(out, json->before);
    WriteJsonEscaped(out, line + kPrefix);
    WriteText(out, json->after);
  }
  // TerminateProcess: the crashed thread may hold locks that an orderly exit
  // would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ExitCode::kCrashed));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void SetCrashCleanupFile(const std::wstring& path) {
  wchar_t* idle = publishedCleanup == cleanupPaths[0] ? cleanupPaths[1] : cleanupPaths[0];
  if (path.empty() || path.size() >= support::kLongPathChars) {
    publishedCleanup = nullptr;
    return;
  }
  wcscpy(idle, path.c_str());
  publishedCleanup = idle;
}

void SetCrashJson(const std::wstring& report) {
  CrashJson* idle = publishedJson == &crashJson[0] ? &crashJson[1] : &crashJson[0];
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, report.c_str(), -1, nullptr,
                                                           0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, report.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                      nullptr, nullptr);
  utf8.resize(strlen(utf8.c_str()));
  const size_t at = utf8.find(kPlaceholder);
  if (at == std::string::npos || at >= kJsonBytes ||
      utf8.size() - at - strlen(kPlaceholder) >= kJsonBytes) {
    publishedJson = nullptr;
    return;
  }
  // Unpublished while it changes: a crash meanwhile writes no report.
  publishedJson = nullptr;
  memcpy(idle->before, utf8.data(), at);
  idle->before[at] = '\0';
  strcpy(idle->after, utf8.c_str() + at + strlen(kPlaceholder));
  publishedJson = idle;
}

void InstallCrashReport() {
  // No error dialog and no debugger: the filter is the report.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&ReportAndExit);
}

}  // namespace tacemo::play
