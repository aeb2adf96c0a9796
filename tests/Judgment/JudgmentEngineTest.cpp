/*
 * Exercises JudgmentEngine, which turns an anomaly into a diagnosis card by one of four routes:
 * fixed thermal and hung-app cards, a deterministic unknown-process card, or the on-device model,
 * with a fallback to a card built from the knowledge map whenever the model is unavailable or
 * fails. The tests use a fake model platform that replays scripted steps (answers, tool calls,
 * failures, turns that hang until cancelled) and records each request, so they can check the
 * instructions, tools and schema that were sent. Further tests cover the escalation policy and the
 * private-cloud upgrade. That upgrade first passes a series of gates, then races the request
 * against a timer run by an injected Sleeper; whichever finishes first cancels the other.
 */
#include "Judgment/JudgmentEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

#include "Foundation/Json.h"
#include "Judgment/DiagnosisInstructions.h"
#include "Judgment/EscalationPolicy.h"
#include "Judgment/JudgmentToolFormatter.h"
#include "LanguageModel/GenerationError.h"
#include "Support/FakeLanguageModelPlatform.h"

namespace quelvaris {
namespace {

using testing::FakeLanguageModel;
using testing::FakeLanguageModelPlatform;
using Step = FakeLanguageModel::Step;
using Outcome = JudgmentEngine::Outcome;
using PCC = JudgmentEngine::PCCUpgradeOutcome;

// Observed-usage sentence passed to judge. The fixed and map-only cards copy it verbatim into
// isThisNormal.
const std::string kBaseline = "About 45% of your total processing power, about 9× its usual.";

KnowledgeEntry makeEntry(std::string name, std::int64_t tier, std::optional<std::string> action,
                         std::string what = "A text editor.") {
  KnowledgeEntry e;
  e.processName = std::move(name);
  e.displayName = "Display";
  e.whatItIs = std::move(what);
  e.ownedBy = "Example";
  e.whenHotImplies = "A plugin is busy.";
  e.safetyTier = tier;
  e.safeAction = std::move(action);
  e.causallyLinked = {"indexer"};
  return e;
}

// "Editor" has tier 2 and an action. "Quiet" has tier 3 and no action, which drives the fallback
// action text and the tier floor.
KnowledgeMap knowledgeMap() {
  return KnowledgeMap({makeEntry("Editor", 2, "Restart it."), makeEntry("Quiet", 3, std::nullopt, "A quiet helper.")});
}

// Kind sustainedCPU with medium confidence by default. Without a bundle id and without an entry,
// this routes to the unknown card.
Anomaly anomaly(std::string name, std::optional<std::string> bundleID = std::nullopt,
                Anomaly::Kind kind = Anomaly::Kind::sustainedCPU) {
  Anomaly a;
  a.kind = kind;
  a.identity.pid = 300;
  a.identity.executableName = std::move(name);
  a.identity.bundleID = std::move(bundleID);
  a.windowSeconds = 1500;
  a.drivingMetric = "cpu_percent";
  a.baselineDeviation = 8;
  a.confidence = Confidence{0.6, Confidence::Level::medium};
  return a;
}

// Model answer whose tier can be set, for checking that the engine clamps tiers and enforces the
// entry's floor.
DiagnosisCard modelWrittenCard(std::int64_t tier = 2) {
  return DiagnosisCard("An editor.", "It is indexing.", "Far above its usual.", "Restart it.", tier, {"indexer"},
                       "likely_abnormal", "High confidence: two signals agree.", "");
}

// Context with one CPU history and one CPU baseline. Passing a context is what lets the engine
// offer the four tools.
JudgmentContext contextFor(std::string name) {
  JudgmentContext c;
  c.processName = std::move(name);
  c.histories = {{BaselineMetric::cpuPercent, {90, 95, 99}, 600}};
  c.baselines = {{BaselineMetric::cpuPercent, RobustStats{10, 2, 40}, false, 26}};
  return c;
}

Transcript::ToolCall call(std::string id, std::string tool, OrderedJson arguments) {
  return Transcript::ToolCall{std::move(id), std::move(tool), GeneratedContent(std::move(arguments))};
}

// The instructions are the first transcript entry, joined with no separator so they can be
// compared directly against DiagnosisInstructions::build.
std::string instructionsOf(const LanguageModelExecutorGenerationRequest& request) {
  const auto& first = std::get<Transcript::Instructions>(request.transcript.entries.front());
  return Transcript::joinedText(first.segments, "");
}

// Collects every tool output in transcript order. A later request carries the outputs of every
// earlier round.
std::vector<std::string> toolOutputs(const LanguageModelExecutorGenerationRequest& request) {
  std::vector<std::string> outputs;
  for (const auto& entry : request.transcript.entries) {
    if (const auto* output = std::get_if<Transcript::ToolOutput>(&entry)) {
      outputs.push_back(Transcript::joinedText(output->segments, ""));
    }
  }
  return outputs;
}

// Every field of a card, for readable comparisons.
std::vector<std::string> fields(const DiagnosisCard& card) {
  std::string linked;
  for (const auto& name : card.causallyLinkedProcesses) linked += name + ";";
  return {card.whatItIs,        card.whyItsProbablyHot, card.isThisNormal,       card.suggestedAction,
          std::to_string(card.actionSafetyTier), linked, card.isThisNormalVerdict, card.confidenceNote, card.verdict};
}

// Waits until `ready` holds or the wait is cancelled, then reports the full time as passed. Lets a test decide when
// the upgrade's timer fires without sleeping for real.
class GateSleeper final : public Sleeper {
 public:
  explicit GateSleeper(std::function<bool()> ready) : ready_(std::move(ready)) {}
  // Returns false and records the cancellation if a stop arrives before ready_ holds. Otherwise it
  // polls every 200 microseconds and then reports the full time as slept, whatever duration was
  // asked for.
  bool sleep(double, std::stop_token stop) override {
    while (!ready_()) {
      if (stop.stop_requested()) {
        cancelled = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Atomic because the engine's timer thread writes it and the test thread reads it.
  std::atomic<bool> cancelled{false};

 private:
  std::function<bool()> ready_;
};

class JudgmentEngineTest : public ::testing::Test {
 protected:
  FakeLanguageModelPlatform platform;
  ManualSleeper sleeper;
  // Shares platform and sleeper with every fixture test. Tests that need a clean request log build
  // a local platform and engine instead.
  JudgmentEngine engine{knowledgeMap(), platform, sleeper};
};

TEST_F(JudgmentEngineTest, Routes) {
  struct Case {
    Anomaly anomaly;
    bool hasEntry;
    JudgmentEngine::Route route;
  };
  // kernel_task always goes to the thermal route, whatever its kind or entry. A hung app with an
  // entry goes to the hung-app route. An entry or any bundle id, even an empty one, sends the
  // anomaly to the model. Only with neither does it get the deterministic unknown card.
  const Case cases[] = {
      {anomaly("kernel_task", std::nullopt, Anomaly::Kind::appHung), false, JudgmentEngine::Route::thermal},
      {anomaly("kernel_task"), true, JudgmentEngine::Route::thermal},
      {anomaly("Editor", "org.example.Editor", Anomaly::Kind::appHung), true, JudgmentEngine::Route::hungApp},
      {anomaly("Editor"), true, JudgmentEngine::Route::model},
      {anomaly("tool", "org.example.tool"), false, JudgmentEngine::Route::model},
      {anomaly("tool", ""), false, JudgmentEngine::Route::model},  // an empty bundle id is still one
      {anomaly("tool"), false, JudgmentEngine::Route::deterministicUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgmentEngine::route(c.anomaly, c.hasEntry), c.route) << c.anomaly.identity.executableName;
  }
}

TEST_F(JudgmentEngineTest, FixedCardsNeedNoModel) {
  // The thermal card overrides the anomaly's hung kind and needs no context or model.
  Outcome thermal = engine.judge(anomaly("kernel_task", std::nullopt, Anomaly::Kind::appHung), kBaseline);
  EXPECT_EQ(thermal.kind, Outcome::Kind::mapOnlyCard);
  EXPECT_EQ(fields(thermal.card),
            (std::vector<std::string>{
                "kernel_task is the macOS kernel. High kernel_task CPU is the system deliberately occupying cores to "
                "force thermal throttling — it's a symptom, not a runaway.",
                "Your Mac is running hot. Look for the process actually generating the heat, and check airflow, "
                "ambient temperature, and whether it's charging under load.",
                kBaseline,
                "Don't kill kernel_task (you can't). Find and address the process heating the machine, and improve "
                "cooling.",
                "3", "", "likely_abnormal",
                "High confidence: kernel_task heat is a well-understood thermal-throttling symptom.", ""}));

  Anomaly hung = anomaly("Editor", "org.example.Editor", Anomaly::Kind::appHung);
  // 150 seconds is 2.5 minutes and shows as "3 minutes".
  hung.windowSeconds = 150;
  Outcome frozen = engine.judge(hung, kBaseline, contextFor("Editor"));
  EXPECT_EQ(frozen.kind, Outcome::Kind::mapOnlyCard);
  EXPECT_EQ(fields(frozen.card),
            (std::vector<std::string>{
                "Editor has been unresponsive for 3 minutes — it's stopped responding to input.",
                "The app's main thread is blocked (a stuck operation, a wait that never returns, or a deadlock), so "
                "its window won't accept clicks or typing. This isn't high resource use — it's the opposite, a "
                "frozen app.",
                kBaseline, "Force quit and relaunch it.", "2", "", "likely_abnormal",
                "High confidence: the window server itself reports the app as not responding.", ""}));
  // 60 seconds, 0 seconds and infinity all read "1 minute", so the shown count never drops below
  // one and a non-finite window does not leak into the text.
  for (double seconds : {60.0, 0.0, std::numeric_limits<double>::infinity()}) {
    hung.windowSeconds = seconds;
    EXPECT_EQ(engine.judge(hung, kBaseline).card.whatItIs,
              "Editor has been unresponsive for 1 minute — it's stopped responding to input.")
        << seconds;
  }
  // None of the fixed cards sent a request to the model.
  EXPECT_TRUE(platform.onDevice->requests().empty());
}

// The confidence note names the detector's level ("medium" from the helper), which is the only
// part of this card that varies with the anomaly.
TEST_F(JudgmentEngineTest, UnknownProcessesGetTheUnknownCard) {
  const std::vector<std::string> unknown{
      "Unknown process — not in the knowledge map.", "No identity information available; treat with caution.",
      kBaseline, "No action offered for unknown processes.", "3", "", "uncertain",
      "Detector confidence: medium. Composed without AI from the curated knowledge map.", ""};
  Outcome plain = engine.judge(anomaly("mystery"), kBaseline, contextFor("mystery"));
  EXPECT_EQ(plain.kind, Outcome::Kind::mapOnlyCard);
  EXPECT_EQ(fields(plain.card), unknown);
  EXPECT_TRUE(platform.onDevice->requests().empty());

  // A bundle id sends it to the model; with the model unavailable it ends at the same card.
  platform.onDevice->setAvailability(ModelAvailability::unavailable(ModelAvailability::UnavailableReason::modelNotReady));
  // The bundle id routes to the model, but with no entry the fallback card is identical to the
  // unknown card, and no request is sent while the model is unavailable.
  Outcome bundled = engine.judge(anomaly("mystery", "org.example.Mystery"), kBaseline);
  EXPECT_EQ(bundled.kind, Outcome::Kind::mapOnlyCard);
  EXPECT_EQ(fields(bundled.card), unknown);
  EXPECT_TRUE(platform.onDevice->requests().empty());
}

TEST_F(JudgmentEngineTest, WithoutAModelTheKnowledgeMapWritesTheCard) {
  // With the model unavailable, the map-only card takes whatItIs, whenHotImplies and safeAction
  // from the entry, always marks the verdict "uncertain", and names the detector's level in the
  // note.
  platform.onDevice->setAvailability(ModelAvailability::unavailable(ModelAvailability::UnavailableReason::deviceNotEligible));
  Anomaly a = anomaly("Editor");
  a.confidence = Confidence{0.9, Confidence::Level::high};
  EXPECT_EQ(fields(engine.judge(a, kBaseline).card),
            (std::vector<std::string>{"A text editor.", "A plugin is busy.", kBaseline, "Restart it.", "2", "indexer;",
                                      "uncertain",
                                      "Detector confidence: high. Composed without AI from the curated knowledge map.",
                                      ""}));
  // An entry with no safe action falls back to the unknown-process action text, with tier 3.
  Outcome quiet = engine.judge(anomaly("Quiet"), kBaseline);
  EXPECT_EQ(quiet.card.suggestedAction, "No action offered for unknown processes.");
  EXPECT_EQ(quiet.card.actionSafetyTier, 3);

  // The context's own entry for the process wins over the map; other context entries do not matter.
  JudgmentContext own = contextFor("Editor");
  own.corpusEntries = {{"Editor", makeEntry("Editor", 1, "Close it.", "From the context.")}};
  EXPECT_EQ(engine.judge(anomaly("Editor"), kBaseline, own).card.whatItIs, "From the context.");
  JudgmentContext other = contextFor("Editor");
  other.corpusEntries = {{"Other", makeEntry("Other", 1, "Close it.", "Someone else.")}};
  EXPECT_EQ(engine.judge(anomaly("Editor"), kBaseline, other).card.whatItIs, "A text editor.");
  // An entry found only in the context also sends the process to the model route.
  JudgmentContext introduces = contextFor("newcomer");
  // "newcomer" is not in the map. The context entry alone routes it to the model, and the
  // unavailable model then builds the fallback from that entry.
  introduces.corpusEntries = {{"newcomer", makeEntry("newcomer", 2, "Close it.", "Known from the feed.")}};
  EXPECT_EQ(engine.judge(anomaly("newcomer"), kBaseline, introduces).card.whatItIs, "Known from the feed.");
}

TEST_F(JudgmentEngineTest, TheModelWritesTheCardWithoutTools) {
  // Called without a context, so no tools are offered and the instructions are built with
  // toolsAvailable false.
  platform.onDevice->script({Step::answer(modelWrittenCard())});
  const Anomaly a = anomaly("Editor");
  Outcome outcome = engine.judge(a, kBaseline);
  EXPECT_EQ(outcome.kind, Outcome::Kind::modelCard);
  EXPECT_EQ(fields(outcome.card), fields(modelWrittenCard()));

  const auto requests = platform.onDevice->requests();
  ASSERT_EQ(requests.size(), 1u);
  // On the on-device path the schema is part of the prompt, the generation options are defaults
  // and no context options are set.
  EXPECT_TRUE(requests[0].enabledToolDefinitions.empty());
  EXPECT_EQ(requests[0].schema, DiagnosisCard::generationSchema());
  EXPECT_EQ(requests[0].includeSchemaInPrompt, true);
  EXPECT_EQ(requests[0].options, GenerationOptions{});
  EXPECT_FALSE(requests[0].contextOptions);
  EXPECT_EQ(instructionsOf(requests[0]), DiagnosisInstructions::build(a, knowledgeMap().entry("Editor"), kBaseline, false));
  // Entry 1, right after the instructions, is the fixed user prompt.
  const auto& prompt = std::get<Transcript::Prompt>(requests[0].transcript.entries[1]);
  EXPECT_EQ(Transcript::joinedText(prompt.segments, ""), "Fill the diagnosis card for this anomaly.");
}

TEST_F(JudgmentEngineTest, TheModelReadsEvidenceThroughTheTools) {
  const JudgmentContext context = contextFor("Editor");
  // Round one calls two tools in one step, round two calls a third, and round three answers, which
  // gives the three requests checked below.
  platform.onDevice->script({Step::callTools({call("1", "baseline", {{"metric", "cpu_percent"}}),
                                              call("2", "processHistory", {{"metric", "cpu_percent"}})}),
                             Step::callTool("corpusEntry", {{"processName", "Editor"}}),
                             Step::answer(modelWrittenCard())});
  const Anomaly a = anomaly("Editor");
  Outcome outcome = engine.judge(a, kBaseline, context);
  EXPECT_EQ(outcome.kind, Outcome::Kind::modelCard);

  const auto requests = platform.onDevice->requests();
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_EQ(requests[0].enabledToolDefinitions.size(), 4u);
  EXPECT_EQ(instructionsOf(requests[0]), DiagnosisInstructions::build(a, knowledgeMap().entry("Editor"), kBaseline, true));
  // The third request carries every tool output in call order, each equal to what the formatter
  // returns for the same context.
  EXPECT_EQ(toolOutputs(requests[2]),
            (std::vector<std::string>{JudgmentToolFormatter::baselineSentence("cpu_percent", context),
                                      JudgmentToolFormatter::historySentence("cpu_percent", context, 8),
                                      JudgmentToolFormatter::corpusSentence("Editor", context)}));
}

TEST_F(JudgmentEngineTest, AnyModelFailureFallsBackToTheKnowledgeMapCard) {
  // Lacks confidenceNote, so schema validation has to reject it.
  const std::string missingProperty =
      R"({"whatItIs":"x","whyItsProbablyHot":"x","isThisNormal":"x","suggestedAction":"x","actionSafetyTier":2,)"
      R"("causallyLinkedProcesses":[],"isThisNormalVerdict":"uncertain","verdict":""})";
  // isThisNormalVerdict "maybe" is outside the allowed values.
  const std::string wrongVerdict =
      R"({"whatItIs":"x","whyItsProbablyHot":"x","isThisNormal":"x","suggestedAction":"x","actionSafetyTier":2,)"
      R"("causallyLinkedProcesses":[],"isThisNormalVerdict":"maybe","confidenceNote":"x","verdict":""})";
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::vector<Case> cases;
  cases.push_back({"error", {}});
  cases.back().steps.push_back(Step::fail(GenerationError(GenerationError::Kind::guardrailViolation, "no")));
  cases.push_back({"missing property", {}});
  cases.back().steps.push_back(Step::answer(missingProperty));
  cases.push_back({"value outside the guide", {}});
  cases.back().steps.push_back(Step::answer(wrongVerdict));
  cases.push_back({"not JSON", {}});
  cases.back().steps.push_back(Step::answer("I think it is fine."));
  cases.push_back({"bad tool argument", {}});
  cases.back().steps.push_back(Step::callTool("baseline", {{"metric", "CPU"}}));
  cases.push_back({"unknown tool", {}});
  cases.back().steps.push_back(Step::callTool("shell", {{"command", "rm"}}));
  cases.push_back({"tool without its argument", {}});
  cases.back().steps.push_back(Step::callTool("corpusEntry", OrderedJson::object()));
  // Each failure runs on a fresh platform and engine, so one case's script cannot leak into the
  // next. The bad tool cases fail inside the tool round, not at the answer.
  for (Case& c : cases) {
    FakeLanguageModelPlatform local;
    JudgmentEngine localEngine(knowledgeMap(), local, sleeper);
    local.onDevice->script(std::move(c.steps));
    Outcome outcome = localEngine.judge(anomaly("Editor"), kBaseline, contextFor("Editor"));
    EXPECT_EQ(outcome.kind, Outcome::Kind::mapOnlyCard) << c.what;
    EXPECT_EQ(outcome.card.whatItIs, "A text editor.") << c.what;
    // Every scripted step was consumed, so the engine stopped at the failing step and did not skip
    // it.
    EXPECT_EQ(local.onDevice->remainingSteps(), 0u) << c.what;
  }
}

TEST_F(JudgmentEngineTest, AStoppedRequestFallsBackToo) {
  platform.onDevice->script({Step::hangUntilCancelled()});
  std::stop_source stop;
  // Spins until the engine has sent its request, so the stop lands during the hanging turn and not
  // before it.
  std::jthread canceller([&] {
    while (platform.onDevice->requests().empty()) std::this_thread::yield();
    stop.request_stop();
  });
  Outcome outcome = engine.judge(anomaly("Editor"), kBaseline, std::nullopt, stop.get_token());
  EXPECT_EQ(outcome.kind, Outcome::Kind::mapOnlyCard);
  // The stop token reached the model turn, cancelling it once, and judge still returned the map
  // card.
  EXPECT_EQ(platform.onDevice->cancelledTurns(), 1);
}

TEST_F(JudgmentEngineTest, TheModelsTierIsClampedAndNeverBelowTheEntrysTier) {
  struct Case {
    const char* process;
    std::optional<std::string> bundle;
    std::int64_t modelTier;
    std::int64_t expected;
  };
  // The model's tier is clamped to 1–3 and then raised to the entry's tier when one exists.
  // Examples: Editor (tier 2) turns 1 and 0 into 2. Quiet (tier 3) turns 1 into 3. With no entry,
  // -4 becomes 1 and 9 becomes 3.
  const Case cases[] = {
      {"Editor", std::nullopt, 1, 2},  // the entry says warn first
      {"Editor", std::nullopt, 0, 2},  {"Editor", std::nullopt, 3, 3}, {"Quiet", std::nullopt, 1, 3},
      {"tool", "org.example.tool", -4, 1}, {"tool", "org.example.tool", 9, 3}, {"tool", "org.example.tool", 2, 2},
  };
  for (const Case& c : cases) {
    FakeLanguageModelPlatform local;
    JudgmentEngine localEngine(knowledgeMap(), local, sleeper);
    local.onDevice->script({Step::answer(modelWrittenCard(c.modelTier))});
    Outcome outcome = localEngine.judge(anomaly(c.process, c.bundle), kBaseline);
    EXPECT_EQ(outcome.kind, Outcome::Kind::modelCard) << c.process;
    EXPECT_EQ(outcome.card.actionSafetyTier, c.expected) << c.process << " " << c.modelTier;
  }
}

TEST_F(JudgmentEngineTest, ThePromptBudgetDropsTheToolsWhenTheyDoNotFit) {
  using Counts = FakeLanguageModel::TokenCounts;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    bool counting;
    std::optional<std::int64_t> contextSize;
    std::optional<Counts> counts;
    bool toolsKept;
  };
  // Going by the case labels, the four reported counts sum to 3000 or 2800, 700 and 500 are added,
  // and the total is compared with the context size, which is 4096 when unreported. A failed count
  // or a platform without counting keeps the tools. A sum that overflows 64 bits drops them.
  const Case cases[] = {
      {"3000 + 700 + 500 > 4096", true, 4096, Counts{2000, 500, 100, 400}, false},
      {"2800 + 700 + 500 <= 4096", true, 4096, Counts{2000, 500, 100, 200}, true},
      {"no reported size means 4096", true, std::nullopt, Counts{2000, 500, 100, 400}, false},
      {"no reported size, fits", true, std::nullopt, Counts{2000, 500, 100, 200}, true},
      {"a larger context fits", true, 8192, Counts{2000, 500, 100, 400}, true},
      {"counting fails", true, 100, std::nullopt, true},
      {"a sum beyond 64 bits", true, kMax, Counts{kMax, 1, 0, 0}, false},
      {"no token counting on this platform", false, std::nullopt, std::nullopt, true},
  };
  const Anomaly a = anomaly("Editor");
  const auto entry = knowledgeMap().entry("Editor");
  for (const Case& c : cases) {
    FakeLanguageModelPlatform local;
    JudgmentEngine localEngine(knowledgeMap(), local, sleeper);
    if (c.counting) local.onDevice->offerTokenCounting(c.contextSize, c.counts);
    local.onDevice->script({Step::answer(modelWrittenCard())});
    EXPECT_EQ(localEngine.judge(a, kBaseline, contextFor("Editor")).kind, Outcome::Kind::modelCard) << c.what;
    const auto requests = local.onDevice->requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].enabledToolDefinitions.size(), c.toolsKept ? 4u : 0u) << c.what;
    // When the tools are dropped, the instructions are rebuilt without tool lines, not just sent
    // with the tools disabled.
    EXPECT_EQ(instructionsOf(requests[0]), DiagnosisInstructions::build(a, entry, kBaseline, c.toolsKept)) << c.what;
  }

  // Without tools there is nothing to drop: the request goes out as it is.
  platform.onDevice->offerTokenCounting(100, Counts{2000, 500, 100, 400});
  // No context means no tools, so even a 100-token context lets the request go out unchanged.
  platform.onDevice->script({Step::answer(modelWrittenCard())});
  EXPECT_EQ(engine.judge(a, kBaseline).kind, Outcome::Kind::modelCard);
}

TEST(EscalationPolicyTest, AnyWeakSignalAsksForTheUpgrade) {
  struct Case {
    Confidence::Level level;
    bool hasEntry;
    std::int64_t tier;
    const char* verdict;
    bool upgrade;
  };
  // Any one weak signal asks for the upgrade: low confidence, no entry, a tier of 3 or more, or
  // the verdict "uncertain". The verdict match is case-sensitive, so "Uncertain" does not count.
  const Case cases[] = {
      {Confidence::Level::high, true, 1, "likely_abnormal", false},
      {Confidence::Level::medium, true, 2, "likely_normal", false},
      {Confidence::Level::low, true, 1, "likely_abnormal", true},
      {Confidence::Level::high, false, 1, "likely_abnormal", true},
      {Confidence::Level::high, true, 3, "likely_abnormal", true},
      {Confidence::Level::high, true, 4, "likely_abnormal", true},
      {Confidence::Level::high, true, 1, "uncertain", true},
      {Confidence::Level::high, true, 1, "Uncertain", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscalationPolicy::shouldUpgradeToPCC(c.level, c.hasEntry, c.tier, c.verdict), c.upgrade)
        << Confidence::rawValue(c.level) << " " << c.hasEntry << " " << c.tier << " " << c.verdict;
  }
}

class PrivateCloudUpgradeTest : public JudgmentEngineTest {
 protected:
  // Offered with the entitlement present, so each test disables just the gate it checks.
  PrivateCloudUpgradeTest() {
    platform.privateCloudOffered = true;
    platform.privateCloudEntitlement = true;
  }
  // Tier 3 alone is enough for the policy to ask for the upgrade.
  DiagnosisCard weakCard() { return modelWrittenCard(3); }
};

TEST_F(PrivateCloudUpgradeTest, GatesInOrder) {
  const Anomaly grounded = anomaly("Editor");
  DiagnosisCard confident = modelWrittenCard(1);
  // The policy gate comes first. A confident, grounded card stops before platform checks, and 5 is
  // the timeout in seconds.
  PCC policy = engine.pccUpgrade(grounded, kBaseline, std::nullopt, confident, 5);
  EXPECT_EQ(policy.kind, PCC::Kind::notAttempted);
  EXPECT_EQ(policy.reason, "policy: on-device card is confident and grounded");

  struct Case {
    const char* what;
    std::function<void(FakeLanguageModelPlatform&)> setUp;
    PCC::Kind kind;
    std::string reason;
  };
  const std::string missing =
      "missing entitlement com.apple.developer.private-cloud-compute — PCC respond() hard-traps without it";
  // After the policy gate come runtime availability (notAttempted), then the entitlement, which
  // must be a real boolean true and readable, then model availability, whose reason is reported by
  // name. Every case ends before any request is sent.
  const Case cases[] = {
      {"not offered", [](auto& p) { p.privateCloudOffered = false; }, PCC::Kind::notAttempted,
       "macOS 27 API unavailable at runtime"},
      {"no entitlement", [](auto& p) { p.privateCloudEntitlement = nullptr; }, PCC::Kind::unavailable, missing},
      {"entitlement false", [](auto& p) { p.privateCloudEntitlement = false; }, PCC::Kind::unavailable, missing},
      {"entitlement as text", [](auto& p) { p.privateCloudEntitlement = "true"; }, PCC::Kind::unavailable, missing},
      {"entitlement unreadable", [](auto& p) { p.entitlementReadFails = true; }, PCC::Kind::unavailable, missing},
      {"model not ready",
       [](auto& p) {
         p.privateCloud->setAvailability(ModelAvailability::unavailable(ModelAvailability::UnavailableReason::modelNotReady));
       },
       PCC::Kind::unavailable, "modelNotReady"},
  };
  for (const Case& c : cases) {
    FakeLanguageModelPlatform local;
    local.privateCloudOffered = true;
    local.privateCloudEntitlement = true;
    c.setUp(local);
    JudgmentEngine localEngine(knowledgeMap(), local, sleeper);
    PCC outcome = localEngine.pccUpgrade(grounded, kBaseline, std::nullopt, weakCard(), 5);
    EXPECT_EQ(outcome.kind, c.kind) << c.what;
    EXPECT_EQ(outcome.reason, c.reason) << c.what;
    EXPECT_FALSE(outcome.card()) << c.what;
    EXPECT_TRUE(local.privateCloud->requests().empty()) << c.what;
  }
}

TEST_F(PrivateCloudUpgradeTest, TheRequestWinsAndTheTimerIsCancelled) {
  // The timer never fires on its own, so the request finishes first and the engine has to stop the
  // timer.
  GateSleeper never([] { return false; });
  JudgmentEngine racing(knowledgeMap(), platform, never);
  // A tool round and then an answer, which makes two requests.
  platform.privateCloud->script({Step::callTool("baseline", {{"metric", "cpu_percent"}}), Step::answer(modelWrittenCard(1))});
  const Anomaly a = anomaly("Editor");
  PCC outcome = racing.pccUpgrade(a, kBaseline, contextFor("Editor"), weakCard(), 30);
  EXPECT_EQ(outcome.kind, PCC::Kind::upgraded);
  ASSERT_TRUE(outcome.card());
  // The model's tier 1 may not undercut the entry's tier 2.
  EXPECT_EQ(outcome.card()->actionSafetyTier, 2);
  EXPECT_EQ(outcome.card()->whatItIs, "An editor.");
  // The engine requested a stop on the timer once the request won.
  EXPECT_TRUE(never.cancelled);

  const auto requests = platform.privateCloud->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].enabledToolDefinitions.size(), 4u);
  // The private-cloud request asks for deep reasoning and, unlike the on-device path, leaves the
  // schema out of the prompt.
  EXPECT_EQ(requests[0].contextOptions, ContextOptions{ContextOptions::ReasoningLevel::deep});
  EXPECT_FALSE(requests[0].includeSchemaInPrompt);
  EXPECT_TRUE(requests[0].metadata.empty());
  EXPECT_EQ(requests[0].options, GenerationOptions{});
  EXPECT_EQ(instructionsOf(requests[0]), DiagnosisInstructions::build(a, knowledgeMap().entry("Editor"), kBaseline, true));
}

TEST_F(PrivateCloudUpgradeTest, WithoutAContextNoToolsAreOffered) {
  GateSleeper never([] { return false; });
  JudgmentEngine racing(knowledgeMap(), platform, never);
  platform.privateCloud->script({Step::answer(modelWrittenCard(3))});
  const Anomaly a = anomaly("tool", "org.example.tool");
  // Without a context the request carries no tools and the instructions are built with
  // toolsAvailable false, even on the private-cloud path.
  PCC outcome = racing.pccUpgrade(a, kBaseline, std::nullopt, weakCard(), 30);
  EXPECT_EQ(outcome.kind, PCC::Kind::upgraded);
  const auto requests = platform.privateCloud->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].enabledToolDefinitions.empty());
  EXPECT_EQ(instructionsOf(requests[0]), DiagnosisInstructions::build(a, std::nullopt, kBaseline, false));
}

TEST_F(PrivateCloudUpgradeTest, AFailedRequestCarriesItsErrorText) {
  GateSleeper never([] { return false; });
  JudgmentEngine racing(knowledgeMap(), platform, never);
  platform.privateCloud->script({Step::fail(GenerationError(GenerationError::Kind::rateLimited, "try later"))});
  PCC outcome = racing.pccUpgrade(anomaly("Editor"), kBaseline, std::nullopt, weakCard(), 30);
  // A failed generation reports failed, with the error's own what() text as the reason, and still
  // cancels the timer.
  EXPECT_EQ(outcome.kind, PCC::Kind::failed);
  EXPECT_EQ(outcome.reason, GenerationError(GenerationError::Kind::rateLimited, "try later").what());
  EXPECT_FALSE(outcome.card());
  EXPECT_TRUE(never.cancelled);
}

TEST_F(PrivateCloudUpgradeTest, AHangingRequestIsCancelledWhenTheTimeRunsOut) {
  // The timer fires once the model is inside its hanging turn, so the request has to be cancelled.
  auto model = platform.privateCloud;
  // The timer reports its time as passed only once the model has recorded the request, so the
  // timeout lands inside the hanging turn.
  GateSleeper whenHanging([model] { return !model->requests().empty(); });
  JudgmentEngine racing(knowledgeMap(), platform, whenHanging);
  model->script({Step::hangUntilCancelled()});
  PCC outcome = racing.pccUpgrade(anomaly("Editor"), kBaseline, contextFor("Editor"), weakCard(), 0.5);
  EXPECT_EQ(outcome.kind, PCC::Kind::timedOut);
  EXPECT_FALSE(outcome.card());
  EXPECT_EQ(model->cancelledTurns(), 1);
  // The timer won, so it finished normally and was never cancelled, while the model turn was
  // cancelled once.
  EXPECT_FALSE(whenHanging.cancelled);

  // A timer that ends at once wins whatever the request is doing.
  platform.privateCloud->script({Step::hangUntilCancelled()});
  // With a timeout of 0 the timer wins at once, whatever the request is doing.
  EXPECT_EQ(engine.pccUpgrade(anomaly("Editor"), kBaseline, std::nullopt, weakCard(), 0).kind, PCC::Kind::timedOut);
  // The fixture's sleeper recorded a last sleep of 0, the timeout passed in.
  EXPECT_EQ(sleeper.requests().back(), 0);
}

}  // namespace
}  // namespace quelvaris
