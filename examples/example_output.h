// Output for the kit's examples: text in full, whatever it holds, and each
// HRESULT with the system's own words for it.
//
// The C runtime's wide output (wprintf) converts through the C locale's code
// page, so a path with characters outside it comes out cut short or as '?'.
// Here a console gets UTF-16 through WriteConsoleW, and anything else (a
// file, a pipe) gets UTF-8 with CRLF line ends.
#pragma once

#include <windows.h>

#include <stdarg.h>
#include <strsafe.h>

namespace example {

inline void Write(DWORD stream, const wchar_t* text) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  const int length = lstrlenW(text);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text, static_cast<DWORD>(length), &written, nullptr);
    return;
  }
  // A line at a time, so that each "\n" can go out as CRLF.
  const wchar_t* line = text;
  while (*line) {
    const wchar_t* end = line;
    while (*end && *end != L'\n') ++end;
    char bytes[4 * 1024];
    const int count = WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(end - line), bytes,
                                          sizeof(bytes), nullptr, nullptr);
    if (count > 0) WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr);
    if (!*end) break;
    WriteFile(handle, "\r\n", 2, &written, nullptr);
    line = end + 1;
  }
}

// printf-style, to stdout (Print) or stderr (PrintError); a longer text than
// 1023 characters is cut there.
inline void VPrint(DWORD stream, const wchar_t* format, va_list args) {
  wchar_t text[1024];
  StringCchVPrintfW(text, 1024, format, args);
  Write(stream, text);
}

inline void Print(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(STD_OUTPUT_HANDLE, format, args);
  va_end(args);
}

inline void PrintError(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(STD_ERROR_HANDLE, format, args);
  va_end(args);
}

// "(0x80070057): The parameter is incorrect." into `text`: the system's
// message for the code, or DirectShow's (quartz.dll, once a graph has loaded
// it) for a VFW_E_ code; the code alone when neither has one.
inline void DescribeError(HRESULT hr, wchar_t* text, size_t size) {
  if (FAILED(StringCchPrintfW(text, size, L"(0x%08lX)", static_cast<unsigned long>(hr)))) return;
  const size_t length = lstrlenW(text);
  if (length + 3 >= size) return;
  const HMODULE quartz = GetModuleHandleW(L"quartz.dll");
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (quartz) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* message = text + length + 2;
  DWORD count = FormatMessageW(flags, quartz, static_cast<DWORD>(hr), 0, message,
                               static_cast<DWORD>(size - length - 2), nullptr);
  // The messages end with a line break, which would split the output line.
  while (count > 0 && (message[count - 1] == L'\r' || message[count - 1] == L'\n' ||
                       message[count - 1] == L' ')) {
    message[--count] = L'\0';
  }
  if (count == 0) return;
  text[length] = L':';
  text[length + 1] = L' ';
}

}  // namespace example
