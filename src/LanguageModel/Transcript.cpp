/*
 * Joins the text segments of a segment list, skipping structured ones.
 */
#include "LanguageModel/Transcript.h"

namespace quelvaris {

std::string Transcript::joinedText(const std::vector<Segment>& segments, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const Segment& segment : segments) {
    const auto* textSegment = std::get_if<TextSegment>(&segment);
    if (textSegment == nullptr) continue;
    // The separator goes only between text segments actually added, so skipped segments leave no
    // leading or doubled separator; an empty list gives "".
    if (!first) text += separator;
    text += textSegment->content;
    first = false;
  }
  return text;
}

}  // namespace quelvaris
