/*
 * Folds one observation into an exponential average; for example, average 100 and observation 200
 * give 103.
 */
#include "Detection/MovingAverage.h"

namespace quelvaris::MovingAverage {

double updated(std::optional<double> average, double observation) {
  if (!average) return observation;
  return *average + weight * (observation - *average);
}

}  // namespace quelvaris::MovingAverage
