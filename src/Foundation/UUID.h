#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvaris {

// A 128-bit universally unique identifier.
struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // A version 4 (random) UUID from the kernel's random bytes.
  static UUID random();
  // Parses the 8-4-4-4-12 hexadecimal text form, upper or lower case; nullopt for anything else.
  static std::optional<UUID> parse(std::string_view text);
  // The upper-case 8-4-4-4-12 text form.
  std::string uuidString() const;

  friend bool operator==(const UUID&, const UUID&) = default;
};

}  // namespace quelvaris
