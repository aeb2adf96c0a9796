/*
 * Builds Confidence values from raw scores and converts them to and from JSON; rawValue and
 * levelFromRawValue share one table of level names, so both directions stay in step.
 */
#include "Detection/Confidence.h"

#include "Foundation/Json.h"

namespace quelvaris {

Confidence Confidence::fromScore(double score) {
  // Explicit comparisons, so a NaN score passes through unchanged and ends up low.
  if (score <= 0) score = 0;
  if (score > 1) score = 1;
  Level level = Level::low;
  // For example, 0.8 grades high, 0.79 medium, 0.5 medium and 0.49 low, and a NaN fails both
  // comparisons and stays low.
  if (score >= 0.8) {
    level = Level::high;
  } else if (score >= 0.5) {
    level = Level::medium;
  }
  return Confidence{score, level};
}

std::string_view Confidence::rawValue(Level level) {
  switch (level) {
    case Level::low: return "low";
    case Level::medium: return "medium";
    case Level::high: return "high";
  }
  // Reached only for a value outside the three enumerators, which falls back to "low".
  return "low";
}

std::optional<Confidence::Level> Confidence::levelFromRawValue(std::string_view text) {
  for (auto level : {Level::low, Level::medium, Level::high}) {
    if (rawValue(level) == text) return level;
  }
  return std::nullopt;
}

OrderedJson Confidence::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["score"] = json::finite(score, "score");
  json["level"] = rawValue(level);
  return json;
}

Confidence Confidence::fromJson(const Json& json) {
  const double score = json::required<double>(json, "score");
  const auto level = levelFromRawValue(json::required<std::string>(json, "level"));
  if (!level) throw JsonError("level: not one of low, medium, high");
  return Confidence{score, *level};
}

}  // namespace quelvaris
