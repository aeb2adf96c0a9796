#include "Grounding/CorpusFeedEntry.h"

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

std::optional<std::vector<std::string>> optionalTexts(const Json& object, std::string_view key) {
  const Json* list = json::member(object, key);
  if (list == nullptr) return std::nullopt;
  if (!list->is_array()) throw JsonError(std::string(key) + ": expected an array");
  std::vector<std::string> texts;
  for (const auto& text : *list) texts.push_back(json::as<std::string>(text, key));
  return texts;
}

std::optional<std::vector<CorpusFeedEntry::Source>> optionalSources(const Json& object) {
  const Json* list = json::member(object, "sources");
  if (list == nullptr) return std::nullopt;
  if (!list->is_array()) throw JsonError("sources: expected an array");
  std::vector<CorpusFeedEntry::Source> sources;
  for (const auto& source : *list)
    sources.push_back({json::optional<std::string>(source, "url"), json::optional<std::string>(source, "note")});
  return sources;
}

void put(OrderedJson& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

KnowledgeEntry CorpusFeedEntry::knowledgeEntry() const {
  return KnowledgeEntry{processName, displayName, whatItIs,  ownedBy, whenHotImplies,
                        safetyTier,  safeAction,  worstCase, causallyLinked.value_or(std::vector<std::string>{})};
}

OrderedJson CorpusFeedEntry::toJson() const {
  OrderedJson object = {{"process_name", processName},         {"display_name", displayName},
                        {"what_it_is", whatItIs},               {"owned_by", ownedBy},
                        {"when_hot_implies", whenHotImplies},   {"safety_tier", safetyTier}};
  put(object, "safe_action", safeAction);
  put(object, "worst_case", worstCase);
  if (causallyLinked) object["causally_linked"] = *causallyLinked;
  if (sources) {
    OrderedJson list = OrderedJson::array();
    for (const auto& source : *sources) {
      OrderedJson item = OrderedJson::object();
      put(item, "url", source.url);
      put(item, "note", source.note);
      list.push_back(std::move(item));
    }
    object["sources"] = std::move(list);
  }
  put(object, "platform", platform);
  put(object, "corrected_by", correctedBy);
  put(object, "source", source);
  return object;
}

CorpusFeedEntry CorpusFeedEntry::fromJson(const Json& json) {
  CorpusFeedEntry entry;
  entry.processName = json::required<std::string>(json, "process_name");
  entry.displayName = json::required<std::string>(json, "display_name");
  entry.whatItIs = json::required<std::string>(json, "what_it_is");
  entry.ownedBy = json::required<std::string>(json, "owned_by");
  entry.whenHotImplies = json::required<std::string>(json, "when_hot_implies");
  entry.safetyTier = json::required<std::int64_t>(json, "safety_tier");
  entry.safeAction = json::optional<std::string>(json, "safe_action");
  entry.worstCase = json::optional<std::string>(json, "worst_case");
  entry.causallyLinked = optionalTexts(json, "causally_linked");
  entry.sources = optionalSources(json);
  entry.platform = json::optional<std::string>(json, "platform");
  entry.correctedBy = json::optional<std::string>(json, "corrected_by");
  entry.source = json::optional<std::string>(json, "source");
  return entry;
}

}  // namespace quelvaris
