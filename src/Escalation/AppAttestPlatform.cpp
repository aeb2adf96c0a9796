/*
 * Holds the one unsupported platform, built on first call and then reused.
 */
#include "Escalation/AppAttestPlatform.h"

namespace quelvaris {

UnsupportedAppAttestPlatform& UnsupportedAppAttestPlatform::shared() {
  static UnsupportedAppAttestPlatform platform;
  return platform;
}

}  // namespace quelvaris
