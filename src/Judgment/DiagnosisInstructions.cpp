/*
 * Builds the plain-text instructions a language model gets for diagnosing one anomaly. Lines are
 * collected in a vector and joined with newlines. They run in this order: fixed rules on
 * grounding, numbers, voice and jargon, then the detector's facts, the process identity, ownership
 * and install source, and last a knowledge block. Texts supplied by the process pass through
 * processText, so they cannot break into new lines that would read as instructions. The tool
 * guidance appears only when toolsAvailable is set, and the grounding line changes with it too.
 */
#include "Judgment/DiagnosisInstructions.h"

#include <vector>

#include "Collector/InstallSource.h"
#include "Foundation/NumberText.h"
#include "Foundation/TextJoin.h"
#include "Foundation/Unicode.h"
#include "Judgment/JudgmentToolFormatter.h"

namespace quelvaris::DiagnosisInstructions {

namespace {

// A text that a process supplies, made unable to start a line of its own.
std::string processText(std::string_view text) { return unicode::replacingLineBreaksAndControls(text, ""); }

// Covers three cases: a curated entry gives five knowledge-map lines; no entry and no bundle id
// gives an unknown-process line that forces tier 3; a bundle id alone gives identify-by-bundle
// lines warning against reading meaning into the id.
void appendEntryBlock(std::vector<std::string>& lines, const ProcessIdentity& identity,
                      const std::optional<KnowledgeEntry>& entry) {
  if (entry) {
    lines.push_back("Knowledge map — whatItIs: " + entry->whatItIs);
    lines.push_back("Knowledge map — whenHotImplies: " + entry->whenHotImplies);
    // A missing safe action is spelled out as "none", so the model offers no action instead of
    // inventing one.
    lines.push_back("Knowledge map — safeAction: " +
                    entry->safeAction.value_or("none — no safe intervention exists; explain only, offer no action"));
    lines.push_back("Knowledge map — safetyTier: " + std::to_string(entry->safetyTier));
    lines.push_back("Knowledge map — causallyLinked: " + joined(entry->causallyLinked, ", "));
    return;
  }
  if (!identity.bundleID) {
    lines.push_back("No knowledge-map entry and no app identity: this is an UNKNOWN process. Safety tier must be 3.");
    return;
  }
  // Falls back to empty text when no canonical form exists, and strips line breaks and control
  // characters.
  const std::string bundle = processText(identity.canonicalBundleID().value_or(""));
  const std::optional<std::string> channel = identity.releaseChannel();
  std::string first =
      "No curated knowledge-map entry exists, but this process belongs to a known application, identified by its "
      "bundle id: " + bundle;
  // The version is added only when known, giving, for example, "...bundle id: <id> (version <v>)."
  // with the closing period added after.
  if (identity.appVersion) first += " (version " + processText(*identity.appVersion) + ")";
  first += ".";
  // The release-channel sentence is added only when releaseChannel returns one.
  if (channel) {
    first += " This is the " + *channel +
             " release channel of that SAME app — a pre-release/variant build, not a different or special-purpose "
             "program.";
  }
  lines.push_back(first);
  lines.push_back(
      "The bundle id NAMES the app; it is not a description. NEVER infer what the process does from words or "
      "suffixes inside the id — a '-Preview'/'-Nightly'/'-Beta' segment is a release channel and a "
      "'-Helper'/'-Renderer' segment is a component role, neither is a feature to describe.");
  lines.push_back(
      "Identify the app ONLY if you genuinely recognize it from the canonical bundle id. If you do, describe THAT app "
      "(browsers, editors, Electron apps, developer tools) and assess the anomaly factually. If you do NOT recognize "
      "it, say so plainly and stay conservative (safety tier 3) — never invent a purpose.");
}

}  // namespace

std::string build(const Anomaly& anomaly, const std::optional<KnowledgeEntry>& entry, std::string_view baselineSentence,
                  bool toolsAvailable) {
  const ProcessIdentity& identity = anomaly.identity;
  // These four opening lines always come first. With tools available, the third reads "Ground
  // every claim in the facts below and in tool results. Never invent...".
  std::vector<std::string> lines{
      "You compose a diagnosis card for a macOS process anomaly, for a non-expert.",
      "The DETECTOR has already judged this behavior anomalous — you explain it; you never re-detect or overrule the "
      "numbers.",
      std::string("Ground every claim in the facts below") + (toolsAvailable ? " and in tool results" : "") +
          ". Never invent identities, versions, numbers, or known issues.",
      "Quote numbers exactly as given; never recompute, estimate, or round them differently.",
  };
  if (toolsAvailable) {
    // Names the four tools and requires a baseline call before the model chooses
    // isThisNormalVerdict.
    lines.push_back(
        "Tools: processHistory (the recent metric curve), baseline (what is normal for this process and how far off "
        "it is now), correlated (related observations this tick), corpusEntry (what a named process is). Call "
        "baseline before deciding isThisNormalVerdict.");
  }
  // The empty string becomes a blank line after joining, which separates the rules from the facts
  // about this process. An empty driving metric is written as "unspecified"; confidence shows the
  // level's text and the score through fixedText with precision 2.
  lines.insert(lines.end(), {
      "If a fact is not provided, say so plainly rather than guessing.",
      "Knowledge-map explanations are general possibilities, not observed causes. Never claim copying, a slow volume, "
      "Docker, or another operation caused the anomaly unless observations establish it.",
      "An observation window is a sampling interval, not proof the latest value persisted continuously. GPU activity "
      "values are a relative driver-counter index, not percent of whole-GPU capacity; never infer saturation or heat "
      "from them alone.",
      "Write in plain English. NEVER expose internal jargon to the user:",
      "no rule names (e.g. 'cputime_ratio'), no internal field names (e.g. 'whenHotImplies'), no window sizes in "
      "minutes, no 'threshold', no 'MADs'.",
      "Voice — speak to a non-technical adult (a busy parent, not an engineer): warm, plain, calm, reassuring.",
      "Say 'quit it' / 'stop it' / 'close it' — NEVER 'kill', 'terminate', 'SIGKILL'. Say 'macOS starts it back up "
      "on its own' or 'it comes right back' — NEVER 'respawn'. Say 'background helper' or the app's own name — avoid "
      "'daemon'. Avoid 'in-flight', 'thrashing', 'launchd'.",
      "Accuracy still wins: never soften a real risk to sound friendly — if quitting is genuinely safe say so "
      "plainly; if it's better to wait, say why in plain terms.",
      "For 'isThisNormal': ONE short, calm sentence — is this normal, and how far from normal.",
      "",
      "Process: '" + processText(identity.executableName) + "'",
      "Observed: " + std::string(baselineSentence),
      "Detector facts (state them, don't restate differently):",
      "- driving metric: " + (anomaly.drivingMetric.empty() ? std::string("unspecified") : anomaly.drivingMetric),
      "- deviation from baseline: " + JudgmentToolFormatter::deviationPhrase(anomaly.baselineDeviation),
      "- detector confidence: " + std::string(Confidence::rawValue(anomaly.confidence.level)) + " (" +
          fixedText(anomaly.confidence.score, 2) + ")",
  });
  // The machine context appears only when present.
  if (anomaly.systemContext) lines.push_back("- machine context: " + *anomaly.systemContext);
  if (!anomaly.alsoObserved.empty()) {
    std::vector<std::string> observed;
    // Each observed item is cleaned before being joined with "; ".
    for (const auto& item : anomaly.alsoObserved) observed.push_back(processText(item));
    lines.push_back("- also observed: " + joined(observed, "; "));
  }
  if (identity.bundleID) {
    // A missing version reads "unknown"; the line appears only when a bundle id exists.
    std::string line = "Bundle: " + processText(identity.canonicalBundleID().value_or("")) +
                       " version " + (identity.appVersion ? processText(*identity.appVersion) : "unknown");
    if (auto channel = identity.releaseChannel()) {
      line += " (" + *channel + " release channel — same app, pre-release build)";
    }
    lines.push_back(line);
  }
  // The ownership wording is fixed, so the model cannot describe ownership in its own terms.
  lines.push_back(std::string("Runs as: ") + (identity.ownerIsRoot ? "root (a system account)" : "the user's own account") +
                  ". Do NOT describe the process's ownership any other way.");
  lines.push_back("Install source: " + std::string(install_source::phrase(identity.installSource)) + ".");
  // The remediation note is added only for install sources that have a lifecycle hint.
  if (auto hint = install_source::lifecycleHint(identity.installSource)) {
    lines.push_back("Remediation note: " + std::string(*hint));
  }
  // The knowledge block always comes last, after all the detector and identity facts.
  appendEntryBlock(lines, identity, entry);
  return joined(lines, "\n");
}

}  // namespace quelvaris::DiagnosisInstructions
