#include "Foundation/NumberText.h"

#include <charconv>
#include <cmath>
#include <string_view>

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

std::optional<std::int64_t> truncatedToInt64(double value) {
  // The double below -2^63 is -2^63 - 2048, so every double from -2^63 up to (not including) 2^63 truncates into
  // range.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::string zeroPadded(std::int64_t value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string_view text(digits, static_cast<std::size_t>(end - digits));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const std::size_t length = sign.size() + text.size();
  const std::size_t zeros = width > 0 && static_cast<std::size_t>(width) > length ? static_cast<std::size_t>(width) - length : 0;
  return sign + std::string(zeros, '0') + std::string(text);
}

}  // namespace quelvaris
