#include "Detection/SeasonalSummary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Detection/RobustMath.h"

namespace quelvaris {

void SeasonalSummary::add(double value) {
  // A count read from a file may sit at the limit; stopping there keeps the arithmetic defined.
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;

  if (count <= warmupCount) {
    warmup.push_back(value);
    const RobustStats exact = *RobustMath::stats(warmup);
    median = exact.median;
    mad = exact.mad;
    if (count == warmupCount) warmup.clear();
    return;
  }

  const double floor = 0.05 * std::fabs(median);
  double scale = mad <= floor ? floor : mad;
  if (scale == 0) scale = 0.05 * std::fabs(value);
  const double clip = 3 * scale;
  // min/max rather than std::clamp: clamp requires lo <= hi, which a NaN clip breaks.
  const double step = std::max(-clip, std::min(value - median, clip));
  const double newMedian = median + 0.1 * step;
  const double r = std::min(std::fabs(value - newMedian), clip);
  mad = mad + 0.1 * (r - mad);
  median = newMedian;
}

}  // namespace quelvaris
