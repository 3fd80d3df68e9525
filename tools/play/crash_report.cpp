#include "crash_report.h"

#include <cstdio>

#include "play_status.h"

namespace tacemo::play {

namespace {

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
  char module[MAX_PATH] = "an unknown module";
  unsigned long long offset = reinterpret_cast<ULONG_PTR>(address);
  HMODULE owner = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &owner)) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(owner, path, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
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
  char line[MAX_PATH + 200];
  const int length = snprintf(
      line, sizeof(line), "tacemo-play: crashed: %s 0x%08lX at %s+0x%llX in thread %lu\n",
      ExceptionName(record->ExceptionCode), static_cast<unsigned long>(record->ExceptionCode),
      module, offset, static_cast<unsigned long>(GetCurrentThreadId()));
  DWORD written = 0;
  if (length > 0) {
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
  }
  // TerminateProcess: the crashed thread may hold locks that an orderly exit
  // would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ExitCode::kCrashed));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallCrashReport() {
  // No error dialog and no debugger: the filter is the report.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&ReportAndExit);
}

}  // namespace tacemo::play
