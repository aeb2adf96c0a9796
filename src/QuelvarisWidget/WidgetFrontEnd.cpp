/*
 * Runs the widget's command-line front end: arguments are split once into words and options, the
 * first word picks a handler, and each handler refuses options and extra words it does not take
 * before reading them. Handlers build widget views or perform intents and controls against the
 * given IntentEnvironment, printing plain text or, with --json, one JSON document per result.
 * Usage mistakes surface as UsageError and leave through the program's usage error; any other
 * exception leaves as kNotFound.
 */
#include "QuelvarisWidget/WidgetFrontEnd.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <optional>

#include "Foundation/CommandLineProgram.h"
#include "Foundation/Json.h"
#include "Foundation/Unicode.h"
#include "SharedIntents/AcknowledgeAnomalyIntent.h"
#include "SharedIntents/AnomalyEventQuery.h"
#include "SharedIntents/DiagnosisQuery.h"
#include "SharedIntents/RunScanIntent.h"
#include "SharedIntents/ShowStatusIntent.h"
#include "SharedIntents/SnoozeAlertsIntent.h"
#include "SharedIntents/SnoozeAnomalyIntent.h"
#include "SharedIntents/ToggleMonitoringIntent.h"
#include "Widget/MonitoringControl.h"
#include "Widget/StatusProvider.h"
#include "Widget/StatusWidgetView.h"
#include "Widget/WidgetBundle.h"

namespace quelvaris::WidgetFrontEnd {

namespace {

// Printed for the help command and passed to kProgram, which formats usage errors and answers the
// common flags.
constexpr std::string_view kUsage =
    "usage: QuelvarisWidget <command> [options]\n"
    "  render [--family small|medium] [--entry current|placeholder|snapshot] [--json]\n"
    "  widgets [--json]                     list the widget and the two controls\n"
    "  monitoring [on|off] [--json]         show or flip the monitoring control\n"
    "  scan                                 press the scan control\n"
    "  press snooze|normal                  press a button of the medium card\n"
    "  intent show-status|run-scan [--json]\n"
    "  intent snooze-alerts [--duration oneHour|restOfDay] [--json]\n"
    "  intent acknowledge --anomaly ID [--json]\n"
    "  intent snooze-anomaly --anomaly ID [--duration oneHour|restOfDay] [--json]\n"
    "  intent set-monitoring --value true|false [--json]\n"
    "  entities anomalies|diagnoses [--id ID]... [--json]\n"
    "  help | --help | -h | --version\n";

constexpr CommandLineProgram kProgram{"QuelvarisWidget", QUELVARIS_VERSION, kUsage};

// A distinct type so run can tell a mistyped command line, answered with the usage error, from a
// failure while performing it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command's words and its options; every option but --json takes one value and may repeat only when said.
struct CommandLine {
  // Every argument that neither starts with "--" nor is an option's value, in order; words[0] is
  // the command.
  std::vector<std::string> words;
  // A multimap so a repeated option is kept and option() can refuse it; std::less<> lets find and
  // count take a string_view.
  std::multimap<std::string, std::string, std::less<>> options;
  bool json = false;

  // A single left-to-right pass; a valued option takes the next argument whatever it looks like,
  // so "--anomaly --json" stores "--json" as the identifier and leaves json false.
  static CommandLine parse(const std::vector<std::string>& arguments) {
    static const std::vector<std::string_view> valued{"--family", "--entry", "--duration", "--anomaly", "--value",
                                                      "--id"};
    CommandLine line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
      const std::string& argument = arguments[index];
      if (argument == "--json") {
        line.json = true;
      } else if (std::find(valued.begin(), valued.end(), argument) != valued.end()) {
        // A valued option as the last argument has nothing to take.
        if (index + 1 >= arguments.size()) throw UsageError("option " + argument + " needs a value");
        line.options.emplace(argument, arguments[++index]);
      } else if (argument.starts_with("--")) {
        throw UsageError("unknown option " + argument);
      } else {
        line.words.push_back(argument);
      }
    }
    return line;
  }

  // The one value of `name`, or nullopt; a repeated option is a usage error.
  std::optional<std::string> option(std::string_view name) const {
    // Counted before the lookup because find alone would quietly return one of the duplicates.
    if (options.count(name) > 1) throw UsageError("option " + std::string(name) + " given twice");
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }

  // Refuses options that the command does not take, and words beyond `wordCount`.
  void expect(std::size_t wordCount, std::initializer_list<std::string_view> allowed) const {
    // Names the first surplus word: expect(1, ...) on "render x" reports "unexpected argument x".
    if (words.size() > wordCount) throw UsageError("unexpected argument " + words[wordCount]);
    // Every option given is checked, even ones the command never reads; --json is not stored here
    // and so always passes.
    for (const auto& [name, value] : options) {
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
        // words[0] exists because run refuses an empty word list before any handler calls expect.
        throw UsageError("option " + name + " does not apply to " + words[0]);
      }
    }
  }

  // An absent --duration means oneHour; a text snooze_duration rejects is a usage error.
  SnoozeDuration duration() const {
    const auto text = option("--duration");
    if (!text) return SnoozeDuration::oneHour;
    if (auto duration = snooze_duration::fromRawValue(*text)) return *duration;
    throw UsageError("--duration must be oneHour or restOfDay");
  }
};

// Prefixes a non-empty symbol in parentheses, e.g. symbol "bolt" and text "Busy" give "(bolt)
// Busy", and passes the text through printable so it stays on one line.
std::string textOf(const TextElement& element) {
  std::string line = element.symbol.empty() ? "" : "(" + std::string(element.symbol) + ") ";
  return line + printable(element.text);
}

void renderText(const StatusWidgetView& view, std::ostream& out) {
  if (const auto* nominal = std::get_if<NominalView>(&view.content)) {
    out << "[" << NominalView::image << "]\n" << nominal->message.text << "\n";
    out << "accessibility: " << nominal->accessibilityLabel << "\n";
    return;
  }
  // A view whose content is not NominalView is read as an anomaly card.
  const AnomalyCardView& card = *view.card();
  out << textOf(card.processName) << "  [(" << card.badge.symbol << ") " << card.badge.label << "]\n";
  if (card.returnedWorse) out << textOf(*card.returnedWorse) << "\n";
  out << textOf(card.summary) << "\n";
  if (card.moreInMenuBar) out << textOf(*card.moreInMenuBar) << "\n";
  // Buttons share one line, separated by two spaces, and that line is ended only when there was at
  // least one button.
  for (std::size_t index = 0; index < card.buttons.size(); ++index) {
    out << (index == 0 ? "" : "  ") << "[" << textOf(card.buttons[index].label) << "]";
  }
  if (!card.buttons.empty()) out << "\n";
  out << "badge accessibility: " << card.badge.accessibilityLabel() << "\n";
}

// JSON output holds only the fields present, so a result with neither prints {}; text output
// prefers the dialog over the value and prints nothing when both are absent.
void printResult(const IntentResult& result, bool json, std::ostream& out) {
  if (json) {
    OrderedJson document = OrderedJson::object();
    if (result.value) document["value"] = *result.value;
    if (result.dialog) document["dialog"] = *result.dialog;
    out << json::dump(document) << "\n";
    return;
  }
  if (result.dialog) {
    out << printable(*result.dialog) << "\n";
  } else if (result.value) {
    out << printable(*result.value) << "\n";
  }
}

// The anomaly named by --anomaly, as the anomaly query offers it.
std::optional<AnomalyEventEntity> target(const CommandLine& line, const IntentEnvironment& environment) {
  const auto identifier = line.option("--anomaly");
  // words[1] is the intent's name, which the message quotes.
  if (!identifier) throw UsageError(line.words[1] + " needs --anomaly ID");
  // Looks up the one identifier; when none is offered the caller reports kNotFound rather than a
  // usage error.
  const auto found = AnomalyEventQuery::entities({*identifier}, environment);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Accepts true/on and false/off; `what` names the value in the usage error.
bool parseBoolean(std::string_view text, std::string_view what) {
  if (text == "true" || text == "on") return true;
  if (text == "false" || text == "off") return false;
  throw UsageError(std::string(what) + " must be true or false");
}

int render(const CommandLine& line, const IntentEnvironment& environment, std::ostream& out) {
  line.expect(1, {"--family", "--entry"});
  // Defaults are the medium family and the current entry, which is the first entry of the
  // provider's timeline.
  WidgetFamily family = WidgetFamily::medium;
  if (const auto text = line.option("--family")) {
    const auto parsed = widget_family::fromRawValue(*text);
    if (!parsed) throw UsageError("--family must be small or medium");
    family = *parsed;
  }
  const std::string entryName = line.option("--entry").value_or("current");
  StatusEntry entry;
  if (entryName == "current") {
    entry = StatusProvider::timeline(environment).front();
  } else if (entryName == "snapshot") {
    entry = StatusProvider::snapshot(environment);
  } else if (entryName == "placeholder") {
    entry = StatusProvider::placeholder(environment.now());
  } else {
    throw UsageError("--entry must be current, placeholder or snapshot");
  }
  // The view is laid out for the environment's present time, not for the entry's date, which only
  // the JSON output reports.
  const StatusWidgetView view = StatusWidgetView::make(entry.status, family, environment.now());
  if (line.json) {
    OrderedJson document;
    document["family"] = widget_family::rawValue(family);
    document["entry"] = entryName;
    document["date"] = json::finite(entry.date.secondsSinceReferenceDate);
    document["reloadPolicy"] = StatusProvider::reloadPolicy;
    document["status"] = entry.status.toJson();
    document["content"] = view.toJson();
    out << json::dump(document) << "\n";
  } else {
    renderText(view, out);
  }
  return kSuccess;
}

int widgets(const CommandLine& line, std::ostream& out) {
  line.expect(1, {});
  OrderedJson list = OrderedJson::array();
  // Both forms are built in one loop: text lines are written per member, while the JSON list is
  // printed once after it.
  for (const WidgetBundleMember& member : widgetBundleMembers) {
    if (!line.json) out << member.kind << "\t" << member.displayName << "\t" << member.description << "\n";
    list.push_back({{"type", member.type},
                    {"kind", member.kind},
                    {"displayName", member.displayName},
                    {"description", member.description}});
  }
  if (line.json) out << json::dump(list) << "\n";
  return kSuccess;
}

int monitoring(const CommandLine& line, const IntentEnvironment& environment, std::ostream& out) {
  // Allows one optional word after the command, the value to set.
  line.expect(2, {});
  if (line.words.size() == 2) {
    // Setting prints the control's result first; the current value below is then read afresh, so
    // the output ends with the state after the change.
    printResult(MonitoringControl::setValue(parseBoolean(line.words[1], "the monitoring value"), environment),
                line.json, out);
  }
  const bool on = MonitoringValueProvider::currentValue(environment);
  const auto label = MonitoringControl::valueLabel(on);
  if (line.json) {
    out << json::dump(OrderedJson{{"title", MonitoringControl::title},
                                  {"value", on},
                                  {"label", label.text},
                                  {"symbol", label.symbol}})
        << "\n";
  } else {
    out << MonitoringControl::title << ": " << label.text << " (" << label.symbol << ")\n";
  }
  return kSuccess;
}

int press(const CommandLine& line, const IntentEnvironment& environment, std::ostream& out, std::ostream& err) {
  line.expect(2, {});
  // The word count is checked here because expect only caps it.
  if (line.words.size() != 2 || (line.words[1] != "snooze" && line.words[1] != "normal")) {
    throw UsageError("press needs snooze or normal");
  }
  // Buttons come from the medium-family view of the current status, as the card shows it now.
  const StatusWidgetView view =
      StatusWidgetView::make(StatusProvider::current(environment).status, WidgetFamily::medium, environment.now());
  if (view.card() == nullptr) {
    err << "QuelvarisWidget: no anomaly card is shown, so it has no buttons\n";
    return kNotFound;
  }
  // snooze presses the card's first button, normal its second.
  const CardButton& button = view.card()->buttons[line.words[1] == "snooze" ? 0 : 1];
  // Performs whichever intent type the button holds.
  const IntentResult result = std::visit([&](const auto& intent) { return intent.perform(environment); },
                                         button.intent);
  printResult(result, line.json, out);
  return kSuccess;
}

int intent(const CommandLine& line, const IntentEnvironment& environment, std::ostream& out, std::ostream& err) {
  // Each branch calls expect with its own options before reading any of them, so an option meant
  // for another intent is refused rather than ignored.
  if (line.words.size() < 2) throw UsageError("intent needs a name");
  const std::string& name = line.words[1];
  // Shared by the two anomaly intents: a message on err and kNotFound.
  const auto missing = [&] {
    err << "QuelvarisWidget: no anomaly with that identifier is on offer\n";
    return kNotFound;
  };
  IntentResult result;
  if (name == "show-status") {
    line.expect(2, {});
    result = ShowStatusIntent{}.perform(environment);
  } else if (name == "run-scan") {
    line.expect(2, {});
    result = RunScanIntent{}.perform(environment);
  } else if (name == "snooze-alerts") {
    line.expect(2, {"--duration"});
    result = SnoozeAlertsIntent{line.duration()}.perform(environment);
  } else if (name == "acknowledge") {
    line.expect(2, {"--anomaly"});
    const auto anomaly = target(line, environment);
    if (!anomaly) return missing();
    result = AcknowledgeAnomalyIntent(*anomaly).perform(environment);
  } else if (name == "snooze-anomaly") {
    line.expect(2, {"--anomaly", "--duration"});
    // The duration is read before the anomaly is looked up, so a bad --duration is a usage error
    // even when the identifier is not on offer.
    const SnoozeDuration duration = line.duration();
    const auto anomaly = target(line, environment);
    if (!anomaly) return missing();
    result = SnoozeAnomalyIntent(*anomaly, duration).perform(environment);
  } else if (name == "set-monitoring") {
    line.expect(2, {"--value"});
    const auto value = line.option("--value");
    if (!value) throw UsageError("set-monitoring needs --value true|false");
    result = ToggleMonitoringIntent{parseBoolean(*value, "--value")}.perform(environment);
  } else {
    throw UsageError("unknown intent " + name);
  }
  printResult(result, line.json, out);
  return kSuccess;
}

int entities(const CommandLine& line, const IntentEnvironment& environment, std::ostream& out) {
  line.expect(2, {"--id"});
  // expect only caps the words, so a missing kind is caught here.
  if (line.words.size() != 2) throw UsageError("entities needs anomalies or diagnoses");
  std::vector<std::string> identifiers;
  // Repeated --id values are gathered in the order given, since a multimap keeps equal keys in
  // insertion order.
  for (auto [it, end] = line.options.equal_range("--id"); it != end; ++it) identifiers.push_back(it->second);
  // With no --id the query's suggested entities are listed instead of a lookup.
  const bool suggested = line.options.count("--id") == 0;
  OrderedJson list = OrderedJson::array();
  if (line.words[1] == "anomalies") {
    for (const AnomalyEventEntity& entity : suggested ? AnomalyEventQuery::suggestedEntities(environment)
                                                      : AnomalyEventQuery::entities(identifiers, environment)) {
      if (!line.json) {
        // Text output is one tab-separated line per entity: id, title and subtitle, each through
        // printable.
        out << printable(entity.id) << "\t" << printable(entity.title()) << "\t" << printable(entity.subtitle())
            << "\n";
      }
      // The JSON list is built even for text output and printed only with --json after the loop.
      list.push_back({{"id", entity.id},
                      {"processName", entity.processName},
                      {"kind", entity.kind},
                      {"summary", entity.summary},
                      {"safetyTier", entity.safetyTier},
                      {"detectedAt", json::finite(entity.detectedAt.secondsSinceReferenceDate)},
                      {"title", entity.title()},
                      {"subtitle", entity.subtitle()}});
    }
  } else if (line.words[1] == "diagnoses") {
    for (const DiagnosisEntity& entity : suggested ? DiagnosisQuery::suggestedEntities(environment)
                                                   : DiagnosisQuery::entities(identifiers, environment)) {
      if (!line.json) {
        out << printable(entity.id) << "\t" << printable(entity.title()) << "\t" << printable(entity.subtitle())
            << "\n";
      }
      list.push_back({{"id", entity.id},
                      {"whatItIs", entity.whatItIs},
                      {"suggestedAction", entity.suggestedAction},
                      {"safetyTier", entity.safetyTier}});
    }
  } else {
    throw UsageError("entities needs anomalies or diagnoses");
  }
  if (line.json) out << json::dump(list) << "\n";
  return kSuccess;
}

}  // namespace

// Replaces line breaks and control characters with U+FFFD, so a name holding a newline cannot
// split one output line into two.
std::string printable(std::string_view text) { return unicode::replacingLineBreaksAndControls(text, "\uFFFD"); }

int run(const std::vector<std::string>& arguments, const IntentEnvironment& intentEnvironment, std::ostream& out,
        std::ostream& err) {
  // The common flags are answered before any parsing, and their code is returned as is.
  if (const auto code = kProgram.answerCommonFlags(arguments, out)) return *code;
  // What the front end prints is what happened: a command that was not queued is a failure, not a dialog.
  IntentEnvironment environment = intentEnvironment;
  // Set on a copy, so the caller's environment is left as it was.
  environment.commandMustBeQueued = true;
  try {
    const CommandLine line = CommandLine::parse(arguments);
    // An argument list of options only, e.g. just --json, reaches this.
    if (line.words.empty()) throw UsageError("no command given");
    const std::string& command = line.words[0];
    if (command == "render") return render(line, environment, out);
    if (command == "widgets") return widgets(line, out);
    if (command == "monitoring") return monitoring(line, environment, out);
    if (command == "scan") {
      line.expect(1, {});
      printResult(RunScanControl::press(environment), line.json, out);
      return kSuccess;
    }
    if (command == "press") return press(line, environment, out, err);
    if (command == "intent") return intent(line, environment, out, err);
    if (command == "entities") return entities(line, environment, out);
    if (command == "help") {
      out << kUsage;
      return kSuccess;
    }
    throw UsageError("unknown command " + command);
  } catch (const UsageError& error) {
    // Usage errors are written to err by kProgram, which also picks the exit code.
    return kProgram.usageError(error.what(), err);
  } catch (const std::exception& error) {
    // Any other failure while performing a command is reported on err and exits with kNotFound.
    err << "QuelvarisWidget: " << error.what() << "\n";
    return kNotFound;
  }
}

}  // namespace quelvaris::WidgetFrontEnd
