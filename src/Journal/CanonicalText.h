#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Foundation/Unicode.h"

// Equality of the journal's text fields: two texts are the same when they are canonically equivalent, so a name
// stored in decomposed form still matches its composed twin.
namespace quelvaris::canonical_text {

inline bool equal(const std::string& a, const std::string& b) { return unicode::canonicallyEqual(a, b); }

inline bool equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || unicode::canonicallyEqual(*a, *b));
}

inline bool equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!unicode::canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace quelvaris::canonical_text
