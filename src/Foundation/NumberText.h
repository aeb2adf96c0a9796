#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelvaris {

// Text of numbers for user- and model-facing sentences. Unlike printf, these never depend on the C locale: the
// decimal separator is always "." and there is no digit grouping.

// `value` with exactly `decimals` digits after the point, rounded as printf's "%.<decimals>f" rounds
// (12.34 with 1 -> "12.3", -0.06 with 1 -> "-0.1", 0.125 with 2 -> "0.12"). NaN gives "nan" ("-nan" when its
// sign bit is set), infinities "inf" and "-inf".
std::string fixedText(double value, int decimals);

// `value` rounded to a whole number, halves away from zero (2.5 -> 3, -2.5 -> -3), when that is finite and fits
// a signed 64-bit integer; nullopt otherwise (NaN, infinities, magnitudes of 2^63 and beyond).
std::optional<std::int64_t> roundedToInt64(double value);

// `value` truncated toward zero when that fits a signed 64-bit integer (-2^63 itself included); nullopt otherwise
// (NaN, infinities, 2^63 and beyond, below -2^63).
std::optional<std::int64_t> truncatedToInt64(double value);

// `value` in decimal, padded with leading zeros to at least `width` characters, a minus sign counting as one, as
// printf's "%0<width>d" writes it (7 with 2 -> "07", 2024 with 2 -> "2024", -5 with 4 -> "-005").
std::string zeroPadded(std::int64_t value, int width);

}  // namespace quelvaris
