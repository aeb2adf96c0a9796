#pragma once

#include <stdexcept>

namespace quelvaris {

// Thrown when a caller's stop token ends a wait (a poll's pause, a retry's back-off) before it finished.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("cancelled") {}
};

}  // namespace quelvaris
