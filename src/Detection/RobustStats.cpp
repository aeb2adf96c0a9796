/*
 * Encodes a RobustStats as JSON with fixed key names and decodes it back.
 */
#include "Detection/RobustStats.h"

#include "Foundation/Json.h"

namespace quelvaris {

OrderedJson RobustStats::toJson() const {
  OrderedJson json = OrderedJson::object();
  // A non-finite median or MAD throws here rather than being written.
  json["median"] = json::finite(median, "median");
  json["mad"] = json::finite(mad, "mad");
  json["count"] = count;
  return json;
}

RobustStats RobustStats::fromJson(const Json& json) {
  return RobustStats{json::required<double>(json, "median"), json::required<double>(json, "mad"),
                     json::required<std::int64_t>(json, "count")};
}

}  // namespace quelvaris
