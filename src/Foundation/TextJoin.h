#pragma once

#include <string>
#include <string_view>

namespace quelvaris {

// The texts of `items` (any range of things convertible to std::string_view) in order, with `separator` between
// neighbours; empty for an empty range.
template <class Range>
std::string joined(const Range& items, std::string_view separator) {
  std::string result;
  bool first = true;
  for (const auto& item : items) {
    if (!first) result += separator;
    result += std::string_view(item);
    first = false;
  }
  return result;
}

}  // namespace quelvaris
