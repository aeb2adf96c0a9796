#pragma once

#include <optional>
#include <string_view>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// How sure the system is of an anomaly: a score and its coarse level.
struct Confidence {
  enum class Level { low, medium, high };

  double score = 0;
  Level level = Level::low;

  // Clamps the score into 0...1 (a NaN score stays NaN) and derives the level: high from 0.8, medium from 0.5.
  static Confidence fromScore(double score);

  static std::string_view rawValue(Level level);
  static std::optional<Level> levelFromRawValue(std::string_view text);

  // {"score": ..., "level": ...}. Throws JsonError when the score is not finite.
  OrderedJson toJson() const;
  // Both keys required; values taken as they stand (no clamping). Throws JsonError.
  static Confidence fromJson(const Json& json);

  friend bool operator==(const Confidence&, const Confidence&) = default;
};

}  // namespace quelvaris
