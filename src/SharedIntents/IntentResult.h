#pragma once

#include <optional>
#include <string>

namespace quelvaris {

// What an intent answers: an optional result value and an optional dialog the system shows or speaks.
struct IntentResult {
  std::optional<std::string> value;
  std::optional<std::string> dialog;

  friend bool operator==(const IntentResult&, const IntentResult&) = default;
};

}  // namespace quelvaris
