#pragma once

#include <cstdint>
#include <optional>

namespace quelvaris {

// How a model samples its answer. Every option absent means the model's own defaults.
struct GenerationOptions {
  enum class SamplingMode { greedy, random };

  std::optional<SamplingMode> sampling;
  std::optional<double> temperature;
  std::optional<std::int64_t> maximumResponseTokens;

  friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

}  // namespace quelvaris
