/*
 * Gives results and exit codes the names that messages and report lines show. DescribeResult looks
 * an HRESULT up in a fixed table and falls back to its hex value, while ExitCodeName maps the
 * player's own codes through a switch. Neither keeps state, and the names are string literals, so
 * a returned pointer stays valid for the whole process.
 */
#include "play_status.h"

#include <vfwmsgs.h>

#include <cwchar>

namespace tacemo::play {

namespace {

struct NamedResult {
  HRESULT result;
  const wchar_t* name;
};

// Neither # nor ## expands its argument, so the name is the constant as spelled, not its value,
// and L## makes the literal wide.
#define TACEMO_NAMED(code) \
  { code, L## #code }

// Searched from the top, so the first entry with a value gives the name. The Win32 errors are
// written out by hand because the macro would take the HRESULT_FROM_WIN32 wrapper into the name.
// They match codes made from GetLastError, as WriteFailure in play_report.cpp makes them.
const NamedResult kNamedResults[] = {
    TACEMO_NAMED(S_OK),
    TACEMO_NAMED(S_FALSE),
    TACEMO_NAMED(E_FAIL),
    TACEMO_NAMED(E_NOTIMPL),
    TACEMO_NAMED(E_NOINTERFACE),
    TACEMO_NAMED(E_POINTER),
    TACEMO_NAMED(E_INVALIDARG),
    TACEMO_NAMED(E_OUTOFMEMORY),
    TACEMO_NAMED(E_UNEXPECTED),
    TACEMO_NAMED(E_ABORT),
    TACEMO_NAMED(REGDB_E_CLASSNOTREG),
    TACEMO_NAMED(CLASS_E_CLASSNOTAVAILABLE),
    TACEMO_NAMED(CO_E_ERRORINDLL),
    TACEMO_NAMED(CO_E_DLLNOTFOUND),
    TACEMO_NAMED(VFW_E_CANNOT_RENDER),
    TACEMO_NAMED(VFW_E_CANNOT_CONNECT),
    TACEMO_NAMED(VFW_E_NO_ACCEPTABLE_TYPES),
    TACEMO_NAMED(VFW_E_TYPE_NOT_ACCEPTED),
    TACEMO_NAMED(VFW_E_UNKNOWN_FILE_TYPE),
    TACEMO_NAMED(VFW_E_INVALID_FILE_FORMAT),
    TACEMO_NAMED(VFW_E_UNSUPPORTED_STREAM),
    TACEMO_NAMED(VFW_E_UNSUPPORTED_AUDIO),
    TACEMO_NAMED(VFW_E_NO_AUDIO_HARDWARE),
    TACEMO_NAMED(VFW_E_NOT_FOUND),
    TACEMO_NAMED(VFW_E_NOT_CONNECTED),
    TACEMO_NAMED(VFW_E_WRONG_STATE),
    TACEMO_NAMED(VFW_E_TIMEOUT),
    TACEMO_NAMED(VFW_E_TIME_EXPIRED),
    TACEMO_NAMED(VFW_S_PARTIAL_RENDER),
    TACEMO_NAMED(VFW_S_AUDIO_NOT_RENDERED),
    TACEMO_NAMED(VFW_S_VIDEO_NOT_RENDERED),
    TACEMO_NAMED(VFW_S_STATE_INTERMEDIATE),
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"ERROR_FILE_NOT_FOUND"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"ERROR_PATH_NOT_FOUND"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"ERROR_ACCESS_DENIED"},
    {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), L"ERROR_SHARING_VIOLATION"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"ERROR_MOD_NOT_FOUND"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), L"ERROR_BAD_EXE_FORMAT"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), L"ERROR_PROC_NOT_FOUND"},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), L"ERROR_DISK_FULL"},
    {HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL), L"ERROR_HANDLE_DISK_FULL"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"ERROR_INVALID_NAME"},
    {HRESULT_FROM_WIN32(ERROR_DIRECTORY), L"ERROR_DIRECTORY"},
    {HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), L"ERROR_BROKEN_PIPE"},
    {HRESULT_FROM_WIN32(ERROR_NO_DATA), L"ERROR_NO_DATA"},
    {HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED), L"ERROR_PIPE_NOT_CONNECTED"},
    {HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), L"ERROR_WRITE_FAULT"},
    {HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), L"ERROR_FILE_EXISTS"},
};

#undef TACEMO_NAMED

}  // namespace

// The number is shown with the name as well: a full disk gives "ERROR_DISK_FULL, 0x80070070". A
// result outside the table still gets its hex value, so the text is never empty.
std::wstring DescribeResult(HRESULT result) {
  wchar_t hex[16];
  // The cast matches %08lX and prints a failure's set top bit as a plain digit. The text takes 10
  // characters and a terminator.
  swprintf(hex, sizeof(hex) / sizeof(hex[0]), L"0x%08lX", static_cast<unsigned long>(result));
  for (const NamedResult& named : kNamedResults) {
    if (named.result == result) return std::wstring(named.name) + L", " + hex;
  }
  return hex;
}

const wchar_t* ExitCodeName(ExitCode code) {
  // There is no default, so a compiler that checks enum switches can point out a new ExitCode
  // without a name here.
  switch (code) {
    case ExitCode::kComplete:
      return L"complete";
    case ExitCode::kFailure:
      return L"failure";
    case ExitCode::kUsage:
      return L"usage";
    case ExitCode::kFileNotFound:
      return L"file-not-found";
    case ExitCode::kNoAudioPath:
      return L"no-audio-path";
    case ExitCode::kModuleUnusable:
      return L"module-unusable";
    case ExitCode::kErrorEvent:
      return L"error-event";
    case ExitCode::kTimeout:
      return L"timeout";
    case ExitCode::kEndedEarly:
      return L"ended-early";
    case ExitCode::kLate:
      return L"late";
    case ExitCode::kCrashed:
      return L"crashed";
    case ExitCode::kOutputFailed:
      return L"output-failed";
    // Three codes share one name; the number tells them apart, and FormatFileLine prints it in
    // front of the name.
    case ExitCode::kHangUp:
    case ExitCode::kInterrupted:
    case ExitCode::kTerminated:
      return L"interrupted";
  }
  // Reached only by a value outside the cases above, such as a number cast to ExitCode.
  return L"failure";
}

}  // namespace tacemo::play
