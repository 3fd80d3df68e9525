#pragma once

#include <optional>
#include <string>

namespace tacemo::play {

// The Windows name under Wine of a file named by its Unix path, such as
// ./tacemo play hands over: Wine's own conversion for the folder, and for a
// file name holding characters Windows forbids (*?"<>|\\) the short name Wine
// derives for it. None where Wine gives none, or the file has no usable short
// name (it does not exist, or even that name keeps a forbidden character).
std::optional<std::wstring> DosNameOfUnixPath(const std::wstring& unixPath);

// Wine's wine_get_dos_file_name of a UTF-8 Unix path; none off Wine.
std::optional<std::wstring> WineDosName(const std::string& unixPath);

}  // namespace tacemo::play
