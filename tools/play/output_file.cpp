/*
 * Writes an output under a temporary name, moves it to the asked one at the end, and puts failures
 * in words. The calls go Open, then Write or WriteAt as often as needed, then Commit; Discard ends
 * a failed or abandoned run. They share the handle, the temporary name and the sticky result.
 * Between calls, a non-empty temporary name means that Open made a file which Commit has not put
 * in place.
 */
#include "output_file.h"

#include <cwchar>

#include "play_status.h"

namespace tacemo::play {

namespace {

// A failed call's own error; a call that failed without one is still a
// failure, never "error 0".
HRESULT LastError() {
  // Read straight after the failing call: another API call in between could replace the thread's
  // error code.
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? HRESULT_FROM_WIN32(ERROR_WRITE_FAULT) : HRESULT_FROM_WIN32(error);
}

// Unique among the player's own files at once: the process and a count.
std::wstring TemporaryName(const std::wstring& path) {
  // For out.wav in process 1234 the first name is out.wav.tacemo-1234-1.tmp; the interlocked count
  // keeps two threads from getting the same number.
  static LONG counter = 0;
  wchar_t suffix[48];
  swprintf(suffix, sizeof(suffix) / sizeof(suffix[0]), L".tacemo-%lu-%ld.tmp",
           static_cast<unsigned long>(GetCurrentProcessId()), InterlockedIncrement(&counter));
  return path + suffix;
}

}  // namespace

HRESULT OutputFile::Fail(HRESULT hr) {
  if (SUCCEEDED(result)) result = hr;
  return result;
}

HRESULT OutputFile::Open() {
  if (FAILED(result)) return result;
  temporary = TemporaryName(path);
  // CREATE_NEW: a name someone else holds is never overwritten.
  file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Nothing was created, so the name is dropped: Discard takes a non-empty one as leave to
    // delete the file at path too, and a failed Open is to leave an older output alone.
    temporary.clear();
    return Fail(LastError());
  }
  return S_OK;
}

HRESULT OutputFile::Write(const void* bytes, size_t length) {
  if (FAILED(result)) return result;
  if (file == INVALID_HANDLE_VALUE) return Fail(E_HANDLE);
  const BYTE* next = static_cast<const BYTE*>(bytes);
  while (length > 0) {
    // WriteFile takes a 32-bit count, so long buffers go in pieces of at most 1 GiB: 2.5 GiB goes
    // as 1, 1 and 0.5 when no write falls short.
    const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file, next, chunk, &written, nullptr)) return Fail(LastError());
    // Nothing written and no error: the disk takes no more.
    if (written == 0) return Fail(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    next += written;
    length -= written;
  }
  return S_OK;
}

HRESULT OutputFile::WriteAt(ULONGLONG offset, const void* bytes, size_t length) {
  if (FAILED(result)) return result;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return Fail(LastError());
  if (FAILED(Write(bytes, length))) return result;
  at.QuadPart = 0;
  if (!SetFilePointerEx(file, at, nullptr, FILE_END)) return Fail(LastError());
  return S_OK;
}

HRESULT OutputFile::Commit() {
  if (FAILED(result)) {
    Discard();
    return result;
  }
  if (file == INVALID_HANDLE_VALUE) return Fail(E_HANDLE);
  // A failed flush is recorded, but the handle is still closed and the rename then skipped. The
  // close comes before the rename because the handle was opened without delete sharing.
  if (!FlushFileBuffers(file)) Fail(LastError());
  if (!CloseHandle(file)) Fail(LastError());
  file = INVALID_HANDLE_VALUE;
  if (SUCCEEDED(result) && !MoveFileExW(temporary.c_str(), path.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail(LastError());
  }
  if (FAILED(result)) {
    Discard();
    return result;
  }
  // From here on Discard, and with it the destructor, leaves the file at path alone.
  temporary.clear();
  // Renamed is not yet there: a folder removed or replaced under the run
  // takes the file with it.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(LastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  return S_OK;
}

void OutputFile::Discard() {
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  if (!temporary.empty()) {
    DeleteFileW(temporary.c_str());
    temporary.clear();
    DeleteFileW(path.c_str());
  }
}

std::wstring DescribeOutputResult(HRESULT result) {
  struct Worded {
    DWORD error;
    const wchar_t* words;
  };
  static const Worded kWords[] = {
      {ERROR_DISK_FULL, L"no space left on the disk"},
      {ERROR_HANDLE_DISK_FULL, L"no space left on the disk"},
      {ERROR_PATH_NOT_FOUND, L"the folder does not exist (or is gone)"},
      {ERROR_FILE_NOT_FOUND, L"the file is gone"},
      {ERROR_ACCESS_DENIED, L"access denied"},
      {ERROR_INVALID_NAME, L"a name the platform does not allow"},
      {ERROR_DIRECTORY, L"a folder of that name is in the way"},
      {ERROR_BROKEN_PIPE, L"the pipe was closed"},
      {ERROR_NO_DATA, L"the pipe was closed"},
      {ERROR_PIPE_NOT_CONNECTED, L"the pipe was closed"},
      {ERROR_WRITE_FAULT, L"the write failed"},
      {ERROR_INVALID_HANDLE, L"nothing open to write to"},
  };
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    for (const Worded& worded : kWords) {
      // E_HANDLE is 0x80070006, the same value as ERROR_INVALID_HANDLE once mapped, so it finds
      // its words here too.
      if (HRESULT_FROM_WIN32(worded.error) == result) {
        return std::wstring(worded.words) + L" (" + DescribeResult(result) + L")";
      }
    }
  }
  return DescribeResult(result);
}

}  // namespace tacemo::play
