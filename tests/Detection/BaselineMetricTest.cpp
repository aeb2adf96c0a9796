/*
 * Pins the six baseline metric names, their order in allCases, and the strict round trip between
 * each metric, its string and its JSON value.
 */
#include "Detection/BaselineMetric.h"

#include <gtest/gtest.h>

#include <string>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

TEST(BaselineMetricValues, HaveFixedStringValuesInWalkingOrder) {
  // Order matters: index i of allCases must pair with expected[i], so reordering the metric cases
  // fails here.
  const char* expected[] = {"cpu_percent",        "memory_mb",   "wakeups_per_sec",
                            "disk_bytes_per_sec", "gpu_percent", "net_bytes_per_sec"};
  ASSERT_EQ(std::size(expected), baseline_metric::allCases.size());
  for (std::size_t i = 0; i < baseline_metric::allCases.size(); ++i) {
    const BaselineMetric metric = baseline_metric::allCases[i];
    EXPECT_EQ(baseline_metric::rawValue(metric), expected[i]);
    EXPECT_EQ(baseline_metric::fromRawValue(expected[i]), metric);
    EXPECT_EQ(baseline_metric::toJson(metric), Json(expected[i]));
    EXPECT_EQ(baseline_metric::fromJson(Json(expected[i])), metric);
  }
}

TEST(BaselineMetricValues, ParsingIsExactAndCaseSensitive) {
  // Parsing does no trimming, case folding or aliasing. Each near miss gives nullopt from
  // fromRawValue and a JsonError from fromJson.
  for (const char* text : {"CPU_PERCENT", "cpu_percent ", "", "network_bytes_per_sec", "memoryMB"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(baseline_metric::fromRawValue(text), std::nullopt);
    EXPECT_THROW(baseline_metric::fromJson(Json(text)), JsonError);
  }
  // A JSON number is refused just like an unknown string.
  EXPECT_THROW(baseline_metric::fromJson(Json(1)), JsonError);
}

}  // namespace
}  // namespace quelvaris
