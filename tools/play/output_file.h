#pragma once

#include <windows.h>

#include <string>

namespace tacemo::play {

// One output file of the player, written whole or not at all: the bytes go to
// a temporary file beside it (same folder, so the rename stays on one
// volume), and Commit renames that into place once it is flushed and closed.
// Until then a file of the asked name is never half written, and an older
// one stays as it was; a failure then removes that too, so that no file of
// the name reads as this run's. The first failure sticks, with its own
// result, and every later call does nothing. Not thread-safe: one owner, or
// the owner's lock.
class OutputFile {
 public:
  explicit OutputFile(std::wstring path) : path(std::move(path)) {}
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file: what fails here fails before anything plays.
  HRESULT Open();
  // Every byte or a failure: a short count is written on, as the platform
  // hands back a partial write on a full disk without an error.
  HRESULT Write(const void* bytes, size_t length);
  // Writes at offset from the start, then goes back to the end.
  HRESULT WriteAt(ULONGLONG offset, const void* bytes, size_t length);
  // Flushes, closes and renames into place (replacing an older file), then
  // checks that the file is there; a failure removes the temporary file.
  HRESULT Commit();
  // Closes and removes the temporary file and, once Open made it, any file of
  // the asked name: nothing of it is left.
  void Discard();

  // S_OK, or the first failure's result.
  HRESULT Result() const { return result; }
  const std::wstring& Path() const { return path; }
  const std::wstring& TemporaryPath() const { return temporary; }

 private:
  HRESULT Fail(HRESULT hr);

  const std::wstring path;
  std::wstring temporary;  // empty until Open
  HANDLE file = INVALID_HANDLE_VALUE;
  HRESULT result = S_OK;
};

// An output's failure in words, then its code: "no space left on the disk
// (ERROR_DISK_FULL, 0x80070070)".
std::wstring DescribeOutputResult(HRESULT result);

}  // namespace tacemo::play
