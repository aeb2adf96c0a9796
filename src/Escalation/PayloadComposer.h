#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Detection/Anomaly.h"
#include "Escalation/TriagePayload.h"

namespace quelvaris {

// Builds the triage payload for one anomaly. Pure: no input/output, no clock, no randomness.
class PayloadComposer {
 public:
  using TriagePayload = quelvaris::TriagePayload;
  using MetricCurves = quelvaris::MetricCurves;

  // The payload for `anomaly`: the bundle id (else the executable name), the app version (else "unknown"), the
  // caller's OS version and hardware class unchanged, the kind's and install source's text values, the summary
  // paragraph and the curve placement. Never fails.
  TriagePayload compose(const Anomaly& anomaly, std::string_view baselineSentence, std::string_view osVersion,
                        const std::optional<std::string>& hardwareClass) const;

  // "<kind> anomaly in <name>. Runs as <root|the user's account>; <install phrase>. <baseline sentence>" followed
  // by judgmentFacts(anomaly).
  static std::string summary(const Anomaly& anomaly, std::string_view baselineSentence);

  // The detector's own facts: " Driving metric: <name>[, N.N MADs above its baseline | , far above a flat
  // baseline]." when the metric name is not empty, then " Confidence: <level> (S.SS).", then " Also observed:
  // a; b." when there is something, then " <system context>" when present. Numbers use "." whatever the locale.
  static std::string judgmentFacts(const Anomaly& anomaly);

  // The anomaly's magnitude curve, unchanged, in the one slot its kind maps to; the other slots absent.
  static MetricCurves curves(const Anomaly& anomaly);
};

}  // namespace quelvaris
