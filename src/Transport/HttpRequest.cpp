/*
 * Request header setting and lookup, both through findHeader's case-insensitive first-match
 * search.
 */
#include "Transport/HttpRequest.h"

namespace quelvaris {

// Only the first matching entry is replaced; it keeps its position and its original name spelling.
void HttpRequest::setHeader(std::string_view name, std::string value) {
  if (auto existing = findHeader(headers, name); existing != headers.end()) {
    existing->second = std::move(value);
  } else {
    headers.emplace_back(std::string(name), std::move(value));
  }
}

const std::string* HttpRequest::header(std::string_view name) const {
  auto found = findHeader(headers, name);
  return found == headers.end() ? nullptr : &found->second;
}

}  // namespace quelvaris
