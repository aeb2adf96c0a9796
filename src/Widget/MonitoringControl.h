#pragma once

#include <string_view>

#include "SharedIntents/IntentEnvironment.h"
#include "SharedIntents/IntentResult.h"

namespace quelvaris {

// The monitoring switch's value: the shared defaults' "monitoringEnabled", true when absent or not a boolean.
namespace MonitoringValueProvider {
inline constexpr bool previewValue = true;
bool currentValue(const IntentEnvironment& environment);
}  // namespace MonitoringValueProvider

// The control-centre switch titled "Monitoring".
namespace MonitoringControl {
inline constexpr std::string_view title = "Monitoring";

struct ValueLabel {
  std::string_view text;
  std::string_view symbol;
};
// "On" with "waveform", or "Off" with "waveform.slash".
ValueLabel valueLabel(bool on);

// Switching to `on` runs the set-monitoring intent with that value.
IntentResult setValue(bool on, const IntentEnvironment& environment);
}  // namespace MonitoringControl

// The control-centre button "Run Scan".
namespace RunScanControl {
inline constexpr std::string_view label = "Run Scan";
inline constexpr std::string_view symbol = "waveform.badge.magnifyingglass";

// Pressing runs the scan intent.
IntentResult press(const IntentEnvironment& environment);
}  // namespace RunScanControl

}  // namespace quelvaris
