#pragma once

#include <string>

namespace tacemo::play {

// The output paths --write, --timeline and --report take are patterns: %n
// stands for the file's number in the run (from 1), %% for a percent sign;
// any other % is an error. With several files, a pattern without %n would
// have each file overwrite the one before: refused.

// The path for the fileNumber-th file; false with *error set for a bad %.
bool ExpandOutputPattern(const std::wstring& pattern, int fileNumber, std::wstring* path,
                         std::wstring* error);

// Whether the pattern names each file apart (holds %n).
bool NamesEachFile(const std::wstring& pattern);

// Whether the platform can create a file by this name as given. Windows
// forbids " < > | * ? and control characters, and Wine creates no Unix name
// holding them (its own stand-ins for them included); U+FFFD is what bytes
// that are not UTF-8 became on the way here, and a file by that name is not
// the one asked for. False with *error set: such a name is refused before
// anything plays, rather than written under another name or lost.
bool UsableOutputName(const std::wstring& path, std::wstring* error);

// The path for audio stream `stream` (from 1): the path itself for the
// first, "-2" and so on before the extension for the others
// (FILE.wav, FILE-2.wav, ...).
std::wstring StreamOutputPath(const std::wstring& path, int stream);

}  // namespace tacemo::play
