#pragma once

#include <cstddef>
#include <vector>

namespace quelvaris {

// A bounded window of one metric's most recent values, oldest first.
struct MetricReservoir {
  static constexpr std::size_t capacity = 60;

  std::vector<double> values;

  // Appends `value`, then drops the oldest values until at most `capacity` remain (also trimming a longer list
  // that was read from a file).
  void add(double value);

  friend bool operator==(const MetricReservoir&, const MetricReservoir&) = default;
};

}  // namespace quelvaris
