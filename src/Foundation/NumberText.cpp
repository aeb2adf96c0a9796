#include "Foundation/NumberText.h"

#include <charconv>
#include <cmath>

namespace quelvaris {

std::string fixedText(double value, int decimals) {
  // Large enough for the 309 integer digits of the largest double, a sign, a point and the decimals.
  std::string buffer(340 + static_cast<std::size_t>(decimals < 0 ? 0 : decimals), '\0');
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

std::optional<std::int64_t> roundedToInt64(double value) {
  const double rounded = std::round(value);
  // 2^63 is exactly representable; every double below it in magnitude (and -2^63 itself) fits.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace quelvaris
