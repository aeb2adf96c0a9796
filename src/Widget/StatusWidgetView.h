#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Detection/SensorStatus.h"
#include "Foundation/JsonFwd.h"
#include "SharedIntents/AcknowledgeAnomalyIntent.h"
#include "SharedIntents/SnoozeAnomalyIntent.h"
#include "Widget/SafetyBadge.h"

namespace quelvaris {

// The widget sizes the status widget supports.
enum class WidgetFamily { small, medium };

namespace widget_family {
// "small" or "medium".
std::string_view rawValue(WidgetFamily family);
std::optional<WidgetFamily> fromRawValue(std::string_view text);
}  // namespace widget_family

// One piece of text as the view toolkit draws it. Font, weight, style and colour are the toolkit's tokens; an empty
// token means the toolkit's default.
struct TextElement {
  std::string text;
  std::string_view font;
  std::string_view weight;
  std::string_view style;
  std::string_view colour;
  std::string_view symbol;
  // The most lines the text may take; 0 means no limit.
  int lineLimit = 0;
  friend bool operator==(const TextElement&, const TextElement&) = default;
};

// A card button: its label and the intent it runs.
struct CardButton {
  TextElement label;
  std::variant<SnoozeAnomalyIntent, AcknowledgeAnomalyIntent> intent;
};

// Shown when nothing needs the user: the mark and one line, centred.
struct NominalView {
  static constexpr std::string_view image = "StatusMark";
  static constexpr int imageSize = 34;
  static constexpr std::string_view imageStyle = "tertiary";
  static constexpr int spacing = 8;
  TextElement message;
  std::string accessibilityLabel;
};

// Shown when the status has a top card and an active anomaly, anchored at the top leading corner.
struct AnomalyCardView {
  static constexpr int spacing = 6;
  static constexpr int titleRowSpacing = 6;
  static constexpr int badgeSpacing = 3;
  static constexpr int buttonRowSpacing = 8;
  TextElement processName;
  SafetyBadge badge;
  std::optional<TextElement> returnedWorse;
  TextElement summary;
  std::optional<TextElement> moreInMenuBar;
  // Empty in the small family.
  std::vector<CardButton> buttons;
};

// What the status widget shows for one status in one family. Plain data; text and JSON forms for the front end.
struct StatusWidgetView {
  std::variant<NominalView, AnomalyCardView> content;

  // The card when the status has a top card and activeCount > 0, else the nominal view; monitoring plays no part in
  // the choice. `now` dates the targets of the card's buttons.
  static StatusWidgetView make(const SensorStatus& status, WidgetFamily family, Date now);

  const AnomalyCardView* card() const { return std::get_if<AnomalyCardView>(&content); }

  // Every element with its tokens; texts verbatim.
  OrderedJson toJson() const;
};

}  // namespace quelvaris
