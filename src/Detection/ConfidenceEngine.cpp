/*
 * Turns a batch of anomalies into scored ones. annotate pools the evidence families present in the
 * batch, then calls score for each anomaly with the count of other families and systemContext for
 * the machine-wide notes. score builds a number from a starting value, agreement, baseline
 * deviation and memory pressure, and Confidence::fromScore clamps and grades it.
 */
#include "Detection/ConfidenceEngine.h"

#include <algorithm>
#include <set>

namespace quelvaris::ConfidenceEngine {

std::optional<EvidenceFamily> family(Anomaly::Kind kind) {
  switch (kind) {
    case Anomaly::Kind::sustainedCPU:
    case Anomaly::Kind::cpuTimeRatio:
      return EvidenceFamily::cpu;
    case Anomaly::Kind::rssLeak:
    case Anomaly::Kind::rssCeiling:
    case Anomaly::Kind::memoryLeakFootprint:
      return EvidenceFamily::memory;
    case Anomaly::Kind::novelProcess:
      return std::nullopt;
    case Anomaly::Kind::appHung:
      return EvidenceFamily::responsiveness;
    case Anomaly::Kind::energyWakeups:
      return EvidenceFamily::wakeups;
    case Anomaly::Kind::diskThrash:
      return EvidenceFamily::disk;
    case Anomaly::Kind::gpuSaturation:
      return EvidenceFamily::gpu;
    case Anomaly::Kind::networkThroughput:
      return EvidenceFamily::network;
  }
  // Reached only for a kind value outside the listed enumerators.
  return std::nullopt;
}

bool isSelfQualifying(Anomaly::Kind kind) {
  switch (kind) {
    case Anomaly::Kind::energyWakeups:
    case Anomaly::Kind::diskThrash:
    case Anomaly::Kind::gpuSaturation:
    case Anomaly::Kind::networkThroughput:
      return false;
    default:
      return true;
  }
}

bool isMemoryKind(Anomaly::Kind kind) { return family(kind) == EvidenceFamily::memory; }

namespace {

bool memoryPressureElevated(const std::optional<SystemSignals>& signals) {
  // Only pressure levels above 1 count as elevated, and having no signals never does.
  return signals && signals->memoryPressureLevel > 1;
}

}  // namespace

Confidence score(const Anomaly& anomaly, std::int64_t agreeingRules, const std::optional<SystemSignals>& signals) {
  // Anomalies that require corroboration, such as the chronic processor rule's, start at 0.5 like
  // the rate kinds.
  double s = isSelfQualifying(anomaly.kind) && !anomaly.requiresCorroboration ? 0.8 : 0.5;
  // Each agreeing family adds 0.3, capped at 0.4, so one agreeing family gives +0.3 and two or
  // more give +0.4.
  s += std::min(0.4, 0.3 * static_cast<double>(std::max<std::int64_t>(agreeingRules, 0)));
  if (anomaly.baselineDeviation && *anomaly.baselineDeviation > 8) {
    // For example, a deviation of 12 adds 0.35 × min(1, 4 × 0.0625) = 0.0875, and the full 0.35 is
    // reached at a deviation of 24.
    s += 0.35 * std::min(1.0, (*anomaly.baselineDeviation - 8) * 0.0625);
  }
  // For example, an rssLeak with no agreement starts at 0.8, drops to 0.4 under pressure and is
  // graded low.
  if (isMemoryKind(anomaly.kind) && memoryPressureElevated(signals)) s -= 0.4;
  return Confidence::fromScore(s);
}

std::optional<std::string> systemContext(const Anomaly& anomaly, const std::optional<SystemSignals>& signals) {
  if (!signals) return std::nullopt;
  std::string context;
  if (signals->thermalState == SystemSignals::ThermalState::serious ||
      signals->thermalState == SystemSignals::ThermalState::critical) {
    context = std::string("The whole machine was under ") +
              (signals->thermalState == SystemSignals::ThermalState::serious ? "serious" : "critical") +
              " thermal pressure at detection time.";
  }
  if (isMemoryKind(anomaly.kind) && memoryPressureElevated(signals)) {
    if (!context.empty()) context += ' ';
    context += "System-wide memory pressure was elevated \xE2\x80\x94 this process may be a victim of it rather than the cause.";
  }
  if (context.empty()) return std::nullopt;
  return context;
}

std::vector<Anomaly> annotate(const std::vector<Anomaly>& anomalies, const std::optional<SystemSignals>& signals) {
  std::set<EvidenceFamily> families;
  for (const auto& anomaly : anomalies) {
    if (auto f = family(anomaly.kind)) families.insert(*f);
  }
  std::vector<Anomaly> annotated;
  annotated.reserve(anomalies.size());
  for (auto anomaly : anomalies) {
    const auto own = family(anomaly.kind);
    std::int64_t agreeing = 0;
    // The anomaly's own family is in the set, so subtracting 1 counts only the other families;
    // anomalies of one family never agree with each other, and a kind without a family gets 0.
    if (own) agreeing = static_cast<std::int64_t>(families.size()) - 1;
    anomaly.confidence = score(anomaly, agreeing, signals);
    anomaly.systemContext = systemContext(anomaly, signals);
    annotated.push_back(std::move(anomaly));
  }
  return annotated;
}

}  // namespace quelvaris::ConfidenceEngine
