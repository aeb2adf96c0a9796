#pragma once

#include <string>

namespace quelvaris {

// The instruction text of a session: the model's role, rules and facts, given before any prompt. A type of its
// own so token counting can tell instructions from a prompt.
struct Instructions {
  std::string text;

  friend bool operator==(const Instructions&, const Instructions&) = default;
};

}  // namespace quelvaris
