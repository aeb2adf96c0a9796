/*
 * Turns a sensor status into the status widget's view model, then into ordered JSON for the front
 * end. make chooses between the nominal view and the anomaly card. The card builder fills text
 * elements with toolkit tokens and adds intent buttons only outside the small family. toJson walks
 * whichever variant is held and leaves out empty tokens. The widget_family helpers convert a
 * family to and from its raw text.
 */
#include "Widget/StatusWidgetView.h"

#include "Foundation/Json.h"

namespace quelvaris {

namespace widget_family {

// Every family that is not small is written as "medium".
std::string_view rawValue(WidgetFamily family) { return family == WidgetFamily::small ? "small" : "medium"; }

// Matching is exact, so "Small" or " small" gives nullopt.
std::optional<WidgetFamily> fromRawValue(std::string_view text) {
  if (text == "small") return WidgetFamily::small;
  if (text == "medium") return WidgetFamily::medium;
  return std::nullopt;
}

}  // namespace widget_family

namespace {

NominalView nominalView(const SensorStatus& status) {
  NominalView view;
  // A line limit of 0 means the text may take any number of lines. The empty weight, style and
  // symbol mean the toolkit's defaults.
  view.message = {status.monitoringEnabled ? "All systems nominal." : "Monitoring paused", "body", "", "secondary",
                  "", "", 0};
  view.accessibilityLabel =
      status.monitoringEnabled ? "Quelvaris: nothing is wrong" : "Quelvaris: monitoring is paused";
  return view;
}

AnomalyCardView cardView(const SensorStatus& status, const SensorStatus::TopCard& top, WidgetFamily family, Date now) {
  AnomalyCardView view;
  // The process name keeps to one line.
  view.processName = {top.processName, "headline", "", "", "", "", 1};
  // Any tier other than 1 or 2 gives the Info badge.
  view.badge = SafetyBadge::forTier(top.safetyTier);
  if (top.returnedWorse) {
    view.returnedWorse = TextElement{"Returned, worse", "body", "semibold", "", "orange", "arrow.uturn.up.circle.fill", 0};
  }
  // The small family has no button row, so the summary gets 3 lines there and 2 in medium.
  view.summary = {top.summary, "body", "", "secondary", "", "", family == WidgetFamily::small ? 3 : 2};
  // The top card is one of the active anomalies, so the rest are counted. For example, activeCount
  // 3 gives "+ 2 more in the menu bar". With 1 active anomaly, no line is added.
  if (status.activeCount >= 2) {
    view.moreInMenuBar = TextElement{"+ " + std::to_string(status.activeCount - 1) + " more in the menu bar",
                                     "caption", "", "tertiary", "", "", 0};
  }
  // The small family gets no buttons. In medium, snooze comes first and acknowledge second, both
  // aimed at the top card's condition key and process name, and dated `now`.
  if (family != WidgetFamily::small) {
    view.buttons.push_back({{"Snooze 1h", "body", "", "", "", "moon.zzz", 0},
                            SnoozeAnomalyIntent(top.conditionKey, top.processName, SnoozeDuration::oneHour, now)});
    view.buttons.push_back({{"Normal for me", "body", "", "", "", "checkmark.seal", 0},
                            AcknowledgeAnomalyIntent(top.conditionKey, top.processName, now)});
  }
  return view;
}

OrderedJson textJson(const TextElement& element) {
  OrderedJson out;
  out["text"] = element.text;
  // Empty tokens are left out of the JSON rather than written as empty strings, so the front end
  // uses its default.
  if (!element.symbol.empty()) out["symbol"] = element.symbol;
  out["font"] = element.font;
  if (!element.weight.empty()) out["weight"] = element.weight;
  if (!element.style.empty()) out["style"] = element.style;
  if (!element.colour.empty()) out["colour"] = element.colour;
  // The default limit of 0 writes no lineLimit key.
  if (element.lineLimit > 0) out["lineLimit"] = element.lineLimit;
  return out;
}

}  // namespace

StatusWidgetView StatusWidgetView::make(const SensorStatus& status, WidgetFamily family, Date now) {
  // Both conditions are needed. A top card with activeCount 0, or a positive count with no top
  // card, shows the nominal view.
  if (status.topCard && status.activeCount > 0) return {cardView(status, *status.topCard, family, now)};
  return {nominalView(status)};
}

OrderedJson StatusWidgetView::toJson() const {
  OrderedJson out;
  if (const auto* view = std::get_if<NominalView>(&content)) {
    out["view"] = "nominal";
    out["spacing"] = NominalView::spacing;
    out["image"] = {{"name", NominalView::image}, {"size", NominalView::imageSize}, {"style", NominalView::imageStyle}};
    out["message"] = textJson(view->message);
    out["accessibilityLabel"] = view->accessibilityLabel;
    return out;
  }
  // The nominal case has already returned, so the variant holds the card here and card() is not
  // null.
  const AnomalyCardView& view = *card();
  out["view"] = "card";
  out["spacing"] = AnomalyCardView::spacing;
  out["processName"] = textJson(view.processName);
  // The badge's font and weight are fixed here rather than stored in SafetyBadge.
  out["badge"] = {{"label", view.badge.label},
                  {"symbol", view.badge.symbol},
                  {"colour", view.badge.colour},
                  {"font", "caption"},
                  {"weight", "semibold"},
                  {"accessibilityLabel", view.badge.accessibilityLabel()}};
  if (view.returnedWorse) out["returnedWorse"] = textJson(*view.returnedWorse);
  out["summary"] = textJson(view.summary);
  if (view.moreInMenuBar) out["more"] = textJson(*view.moreInMenuBar);
  OrderedJson buttons = OrderedJson::array();
  for (const CardButton& button : view.buttons) {
    OrderedJson entry = textJson(button.label);
    if (const auto* snooze = std::get_if<SnoozeAnomalyIntent>(&button.intent)) {
      entry["intent"] = {{"title", SnoozeAnomalyIntent::title},
                         {"conditionKey", snooze->target.id},
                         {"duration", snooze_duration::rawValue(snooze->duration)}};
    } else {
      // The variant has only two alternatives, so anything that is not a snooze is an acknowledge,
      // and std::get cannot throw here.
      entry["intent"] = {{"title", AcknowledgeAnomalyIntent::title},
                         {"conditionKey", std::get<AcknowledgeAnomalyIntent>(button.intent).target.id}};
    }
    // Buttons keep the order the card gave them, which is snooze then acknowledge.
    buttons.push_back(std::move(entry));
  }
  out["buttons"] = std::move(buttons);
  return out;
}

}  // namespace quelvaris
