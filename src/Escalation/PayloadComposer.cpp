/*
 * Turns one Anomaly and caller-supplied texts into a TriagePayload. compose() fills the identity
 * fields, calls summary() for the prose paragraph and calls curves() to place the metric curve.
 * summary() appends judgmentFacts(), which formats numbers with std::to_chars, so the text does
 * not depend on the process locale.
 */
#include "Escalation/PayloadComposer.h"

#include <charconv>
#include <cmath>

#include "Collector/InstallSource.h"

namespace quelvaris {
namespace {

// Like printf's "%.Nf", but always with "." as the decimal separator.
std::string fixed(double value, int decimals) {
  // Fixed notation of the largest double needs 309 integer digits, so 400 chars also leave room
  // for a sign, the point and the 1 or 2 decimals used here.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace

TriagePayload PayloadComposer::compose(const Anomaly& anomaly, std::string_view baselineSentence,
                                       std::string_view osVersion,
                                       const std::optional<std::string>& hardwareClass) const {
  const ProcessIdentity& identity = anomaly.identity;
  TriagePayload payload;
  // Only a missing bundle id falls back; an empty one is kept as it is.
  payload.bundleID = identity.bundleID.value_or(identity.executableName);
  payload.appVersion = identity.appVersion.value_or("unknown");
  payload.osVersion = std::string(osVersion);
  payload.hardwareClass = hardwareClass;
  payload.anomalyType = std::string(Anomaly::rawValue(anomaly.kind));
  payload.installSource = std::string(install_source::rawValue(identity.installSource));
  payload.summary = summary(anomaly, baselineSentence);
  payload.metricCurves = curves(anomaly);
  return payload;
}

std::string PayloadComposer::summary(const Anomaly& anomaly, std::string_view baselineSentence) {
  const ProcessIdentity& identity = anomaly.identity;
  std::string text(Anomaly::rawValue(anomaly.kind));
  text += " anomaly in ";
  text += identity.executableName;
  text += ". Runs as ";
  text += identity.ownerIsRoot ? "root" : "the user's account";
  text += "; ";
  text += install_source::phrase(identity.installSource);
  text += ". ";
  text += baselineSentence;
  text += judgmentFacts(anomaly);
  return text;
}

std::string PayloadComposer::judgmentFacts(const Anomaly& anomaly) {
  std::string text;
  // With metric "cpu" and deviation 4.26 this adds " Driving metric: cpu, 4.3 MADs above its
  // baseline."; an infinite deviation gives the flat-baseline wording instead.
  if (!anomaly.drivingMetric.empty()) {
    text += " Driving metric: " + anomaly.drivingMetric;
    if (anomaly.baselineDeviation) {
      double deviation = *anomaly.baselineDeviation;
      // The word "above" stands whatever the sign: the deviation is printed as the detector measured it.
      text += std::isfinite(deviation) ? ", " + fixed(deviation, 1) + " MADs above its baseline"
                                       : std::string(", far above a flat baseline");
    }
    text += ".";
  }
  text += " Confidence: ";
  text += Confidence::rawValue(anomaly.confidence.level);
  // A score of 0.912 prints as "0.91".
  text += " (" + fixed(anomaly.confidence.score, 2) + ").";
  if (!anomaly.alsoObserved.empty()) {
    text += " Also observed: ";
    // The separator goes only between items: ["a","b"] gives " Also observed: a; b."
    for (std::size_t i = 0; i < anomaly.alsoObserved.size(); ++i) {
      if (i > 0) text += "; ";
      text += anomaly.alsoObserved[i];
    }
    text += ".";
  }
  // The context is appended after a single space, and no period is added after it.
  if (anomaly.systemContext) text += " " + *anomaly.systemContext;
  return text;
}

MetricCurves PayloadComposer::curves(const Anomaly& anomaly) {
  MetricCurves curves;
  const std::vector<double>& curve = anomaly.magnitudeCurve;
  // Each listed kind fills one slot, and the kinds without a dedicated slot share drivingCurve; a
  // kind not listed here would leave every slot absent.
  switch (anomaly.kind) {
    case Anomaly::Kind::sustainedCPU:
    case Anomaly::Kind::cpuTimeRatio:
      curves.cpuPercent = curve;
      break;
    case Anomaly::Kind::rssLeak:
    case Anomaly::Kind::rssCeiling:
    case Anomaly::Kind::memoryLeakFootprint:
      curves.rssMB = curve;
      break;
    case Anomaly::Kind::gpuSaturation:
      curves.gpuPercent = curve;
      break;
    case Anomaly::Kind::energyWakeups:
      curves.wakeupsPerSecond = curve;
      break;
    case Anomaly::Kind::diskThrash:
      curves.diskBytesPerSecond = curve;
      break;
    case Anomaly::Kind::novelProcess:
    case Anomaly::Kind::appHung:
    case Anomaly::Kind::networkThroughput:
      curves.drivingCurve = curve;
      break;
  }
  return curves;
}

}  // namespace quelvaris
