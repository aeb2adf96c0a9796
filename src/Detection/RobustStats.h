#pragma once

#include <cstdint>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// The robust summary of a list of values: a few extreme values cannot move it.
struct RobustStats {
  double median = 0;
  // Median absolute deviation from `median`, not scaled.
  double mad = 0;
  // Number of values summarised.
  std::int64_t count = 0;

  // {"median": number, "mad": number, "count": integer}. Throws JsonError when median or mad is not finite.
  OrderedJson toJson() const;
  // All three keys required; "count" must be a JSON integer in the signed 64-bit range. Throws JsonError.
  static RobustStats fromJson(const Json& json);

  friend bool operator==(const RobustStats&, const RobustStats&) = default;
};

}  // namespace quelvaris
