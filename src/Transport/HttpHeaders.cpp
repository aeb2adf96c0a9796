/*
 * Case-insensitive lookup over ordered header pairs: headerNamesEqual folds only ASCII A to Z, and
 * both findHeader overloads scan linearly with it and stop at the first match.
 */
#include "Transport/HttpHeaders.h"

#include <algorithm>

namespace quelvaris {

// Sizes are compared first, which also keeps std::equal from reading past the end of b.
bool headerNamesEqual(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Entries after the first match are never reached, so a duplicate name further down is invisible
// here.
HttpHeaders::iterator findHeader(HttpHeaders& headers, std::string_view name) {
  return std::find_if(headers.begin(), headers.end(),
                      [&](const auto& header) { return headerNamesEqual(header.first, name); });
}

HttpHeaders::const_iterator findHeader(const HttpHeaders& headers, std::string_view name) {
  return std::find_if(headers.begin(), headers.end(),
                      [&](const auto& header) { return headerNamesEqual(header.first, name); });
}

}  // namespace quelvaris
