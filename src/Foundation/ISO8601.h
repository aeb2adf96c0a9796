#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"

// The ISO-8601 internet form in UTC with whole seconds: "yyyy-MM-ddTHH:mm:ssZ".
namespace quelvaris::iso8601 {

// The instant floored to its whole second, written in that form. Years outside 0...9999 cannot be written and
// give "0000-01-01T00:00:00Z" or "9999-12-31T23:59:59Z", the nearest instant that can.
std::string string(Date date);

// The instant `text` names when it is exactly that form with valid fields (no fraction, no other offset);
// nullopt otherwise.
std::optional<Date> parse(std::string_view text);

}  // namespace quelvaris::iso8601
