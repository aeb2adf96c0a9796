/*
 * Connects the control-centre monitoring switch and scan button to the shared intents. The switch
 * reads the shared defaults' monitoringEnabled value and takes it as on when there is none.
 * Setting the switch runs ToggleMonitoringIntent, and pressing the button runs RunScanIntent, each
 * with the caller's environment.
 */
#include "Widget/MonitoringControl.h"

#include "SharedIntents/RunScanIntent.h"
#include "SharedIntents/SharedDefaults.h"
#include "SharedIntents/ToggleMonitoringIntent.h"

namespace quelvaris {

bool MonitoringValueProvider::currentValue(const IntentEnvironment& environment) {
  // An absent value counts as on, the same as MonitoringValueProvider::previewValue.
  return SharedDefaults::monitoringEnabled(environment.container).value_or(true);
}

MonitoringControl::ValueLabel MonitoringControl::valueLabel(bool on) {
  return on ? ValueLabel{"On", "waveform"} : ValueLabel{"Off", "waveform.slash"};
}

IntentResult MonitoringControl::setValue(bool on, const IntentEnvironment& environment) {
  return ToggleMonitoringIntent{on}.perform(environment);
}

IntentResult RunScanControl::press(const IntentEnvironment& environment) { return RunScanIntent{}.perform(environment); }

}  // namespace quelvaris
