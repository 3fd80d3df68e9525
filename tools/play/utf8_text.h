#pragma once

#include <string>

namespace tacemo::play {

// UTF-16 text from the platform (file, pin and filter names) may hold a lone
// surrogate: the conversion replaces it with U+FFFD, so what the player writes
// is always valid UTF-8.
std::string Utf8(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& utf8);

}  // namespace tacemo::play
