/*
 * add appends each value and then trims from the front, keeping only the newest capacity values.
 */
#include "Detection/MetricReservoir.h"

namespace quelvaris {

void MetricReservoir::add(double value) {
  values.push_back(value);
  if (values.size() > capacity) {
    values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(capacity));
  }
}

}  // namespace quelvaris
