#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvaris {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=".
std::string base64Encode(std::string_view bytes);

// Strict decoding: the standard alphabet only, length a multiple of 4, padding required, no whitespace, and pad
// bits that are zero. Returns nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace quelvaris
