#pragma once

#include <optional>

#include "Foundation/Date.h"

namespace quelvaris {

// How often a reader may repeat a costly full look (every descriptor link of every process) that it otherwise
// replaces with a cheap partial one.
struct RescanInterval {
  double seconds = 0;

  // True when no full look was made yet (`last` is nullopt), when `seconds` have passed since `last`, or when the
  // clock went back past it.
  bool due(std::optional<Date> last, Date now) const {
    return !last || now < *last || now.timeIntervalSince(*last) >= seconds;
  }
};

}  // namespace quelvaris
