#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// An anomaly in anonymised form for the backend's signature collection: the process only by executable name,
// bundle id, app version and install source; the machine only by OS major.minor and hardware class; the time
// floored to the hour. Snake-case wire keys.
struct AnomalySignaturePayload {
  struct Process {
    // "app" when the identity has a bundle id (an empty one counts), else "system_daemon".
    std::string kind;
    std::string executableName;
    std::optional<std::string> bundleID;
    std::optional<std::string> appVersion;
    // The install source's text value, "other" included.
    std::string installSource;
  };
  struct AnomalyBody {
    // The anomaly kind's text value.
    std::string type;
    std::int64_t windowSeconds = 0;
    std::vector<double> magnitudeCurve;
    std::optional<double> baselineValue;
  };
  struct Environment {
    // "major.minor" of the running kernel.
    std::string osVersion;
    // The machine's model name, lower-cased.
    std::string hardwareClass;
  };

  std::string schemaVersion = "0.1.0";
  std::string platform = "macos";
  Process process;
  AnomalyBody anomaly;
  Environment environment;
  // "yyyy-MM-ddTHH:00:00Z".
  std::string observedAt;

  // The wire form (absent fields left out). Throws JsonError for a curve value or baseline that is not finite.
  Json toJson() const;
  // Every key but "bundle_id", "app_version" and "baseline_value" required with its JSON type. Throws JsonError.
  static AnomalySignaturePayload fromJson(const Json& json);
};

}  // namespace quelvaris
