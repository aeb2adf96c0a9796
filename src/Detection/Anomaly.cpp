/*
 * Maps each anomaly kind to its string value and user label through one table indexed by the
 * enum's value; kindFromRawValue searches that table by walking allKinds.
 */
#include "Detection/Anomaly.h"

namespace quelvaris {
namespace {

struct KindRow {
  std::string_view rawValue;
  std::string_view label;
};

// Row order must match Kind's declaration order, since lookups index by the enum value. Several
// kinds share a label, such as both CPU kinds showing "High CPU".
constexpr std::array<KindRow, 11> kKindRows{{
    {"sustained_cpu", "High CPU"},
    {"cputime_ratio", "High CPU"},
    {"rss_leak", "Memory climbing"},
    {"rss_ceiling", "Very high memory"},
    {"novel_process", "New, unrecognized process"},
    {"app_hung", "Not responding"},
    {"energy.wakeups", "Unusual wakeup activity"},
    {"disk.thrash", "Heavy disk activity"},
    {"memory.leak_footprint", "Memory climbing"},
    {"gpu.saturation", "Unusual GPU activity"},
    {"network.throughput", "Heavy network use"},
}};

}  // namespace

std::string_view Anomaly::rawValue(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)].rawValue; }

std::optional<Anomaly::Kind> Anomaly::kindFromRawValue(std::string_view text) {
  for (auto kind : allKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

std::string_view Anomaly::plainLabel(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)].label; }

}  // namespace quelvaris
