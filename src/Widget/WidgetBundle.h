#pragma once

#include <array>
#include <string_view>

namespace quelvaris {

// A member of the widget bundle as the widget host registers it.
struct WidgetBundleMember {
  std::string_view type;
  std::string_view kind;
  std::string_view displayName;
  std::string_view description;
};

// The bundle's three members, in order: the status widget, the monitoring switch and the scan button.
inline constexpr std::array<WidgetBundleMember, 3> widgetBundleMembers{{
    {"QuelvarisStatusWidget", "app.quelvaris.sensor.widget.status", "Quelvaris",
     "Quiet while all is nominal. Comes to life only when something needs you."},
    {"MonitoringControl", "app.quelvaris.sensor.widget.monitoring", "Quelvaris Monitoring",
     "Turn anomaly monitoring on or off."},
    {"RunScanControl", "app.quelvaris.sensor.widget.runscan", "Quelvaris Scan",
     "Run an immediate scan of all processes."},
}};

}  // namespace quelvaris
