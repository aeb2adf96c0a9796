/*
 * Checks SelectedBaseline::select with a table. A bucket whose count has reached the minimum is
 * chosen and flagged true. Otherwise the global statistics are chosen and flagged false. When
 * neither is available the result is nullopt.
 */
#include "Detection/SelectedBaseline.h"

#include <gtest/gtest.h>

#include <optional>

namespace quelvaris {
namespace {

TEST(SelectedBaselineSelect, PrefersABucketThatReachedTheMinimumElseTheGlobalStatistics) {
  const RobustStats global{20, 2, 60};
  // Bucket statistics differ from the global ones in median and MAD, so picking the wrong side
  // shows even where counts match.
  const auto bucket = [](std::int64_t count) { return RobustStats{10, 1, count}; };
  struct Case {
    const char* name;
    std::optional<RobustStats> global;
    std::optional<RobustStats> bucket;
    std::int64_t minimum;
    std::optional<SelectedBaseline> expected;
  };
  // Only the bucket's count is compared with the minimum. A minimum of zero or below accepts any
  // bucket, and a small bucket without global statistics yields nothing.
  const Case cases[] = {
      {"bucket below minimum", global, bucket(4), 5, SelectedBaseline{global, false}},
      {"bucket at minimum", global, bucket(5), 5, SelectedBaseline{bucket(5), true}},
      {"bucket alone", std::nullopt, bucket(7), 5, SelectedBaseline{bucket(7), true}},
      {"small bucket alone", std::nullopt, bucket(3), 5, std::nullopt},
      {"neither", std::nullopt, std::nullopt, 5, std::nullopt},
      {"global alone", global, std::nullopt, 5, SelectedBaseline{global, false}},
      {"minimum zero takes any bucket", global, bucket(0), 0, SelectedBaseline{bucket(0), true}},
      {"negative minimum", std::nullopt, bucket(1), -3, SelectedBaseline{bucket(1), true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectedBaseline::select(c.global, c.bucket, c.minimum), c.expected);
  }
}

}  // namespace
}  // namespace quelvaris
