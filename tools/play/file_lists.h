#pragma once

#include <string>
#include <vector>

namespace tacemo::play {

// The names of a list: UTF-8 (a byte-order mark skipped). One a line, LF or
// CRLF, blank lines skipped; or nulSeparated, each ended by a NUL, taken as
// it is (a name may be blank, or hold a newline), only empty ones skipped.
std::vector<std::wstring> ListLines(const std::string& bytes, bool nulSeparated);

// The whole of a file, or of standard input for "-".
bool ReadAll(const std::wstring& path, std::string* bytes);

}  // namespace tacemo::play
