/*
 * Maps each unavailability reason to its enumerator name.
 */
#include "LanguageModel/ModelAvailability.h"

namespace quelvaris {

std::string_view ModelAvailability::text(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::deviceNotEligible: return "deviceNotEligible";
    case UnavailableReason::modelNotEnabled: return "modelNotEnabled";
    case UnavailableReason::modelNotReady: return "modelNotReady";
    case UnavailableReason::platformUnsupported: return "platformUnsupported";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace quelvaris
