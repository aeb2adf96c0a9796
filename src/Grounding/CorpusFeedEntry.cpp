#include "Grounding/CorpusFeedEntry.h"

#include <algorithm>
#include <iterator>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"

namespace quelvaris {
namespace {

std::optional<std::vector<std::string>> optionalTexts(JsonReader& reader, std::string_view key) {
  if (reader.skipNull()) return std::nullopt;
  std::vector<std::string> texts;
  reader.beginArray(key);
  while (reader.nextElement()) texts.emplace_back(reader.string(key));
  return texts;
}

std::optional<std::vector<CorpusFeedEntry::Source>> optionalSources(JsonReader& reader) {
  if (reader.skipNull()) return std::nullopt;
  std::vector<CorpusFeedEntry::Source> sources;
  reader.beginArray("sources");
  while (reader.nextElement()) {
    CorpusFeedEntry::Source source;
    reader.beginObject("sources");
    while (const auto key = reader.nextKey()) {
      if (*key == "url") {
        source.url = reader.optionalString("url");
      } else if (*key == "note") {
        source.note = reader.optionalString("note");
      } else {
        reader.skip();
      }
    }
    sources.push_back(std::move(source));
  }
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

CorpusFeedEntry CorpusFeedEntry::read(JsonReader& reader) {
  CorpusFeedEntry entry;
  const std::pair<const char*, std::string*> requiredFields[] = {{"process_name", &entry.processName},
                                                                {"display_name", &entry.displayName},
                                                                {"what_it_is", &entry.whatItIs},
                                                                {"owned_by", &entry.ownedBy},
                                                                {"when_hot_implies", &entry.whenHotImplies}};
  const std::pair<const char*, std::optional<std::string>*> optionalFields[] = {
      {"safe_action", &entry.safeAction},
      {"worst_case", &entry.worstCase},
      {"platform", &entry.platform},
      {"corrected_by", &entry.correctedBy},
      {"source", &entry.source}};
  // One flag per required text, then one for "safety_tier".
  bool seen[std::size(requiredFields) + 1] = {};
  reader.beginObject("record");
  while (const auto key = reader.nextKey()) {
    // The key is compared before its value is read: reading the next string replaces it.
    auto required = std::find_if(std::begin(requiredFields), std::end(requiredFields),
                                 [&](const auto& field) { return *key == field.first; });
    auto optional = std::find_if(std::begin(optionalFields), std::end(optionalFields),
                                 [&](const auto& field) { return *key == field.first; });
    if (required != std::end(requiredFields)) {
      *required->second = std::string(reader.string(required->first));
      seen[required - std::begin(requiredFields)] = true;
    } else if (optional != std::end(optionalFields)) {
      *optional->second = reader.optionalString(optional->first);
    } else if (*key == "safety_tier") {
      entry.safetyTier = reader.integer<std::int64_t>("safety_tier");
      seen[std::size(requiredFields)] = true;
    } else if (*key == "causally_linked") {
      entry.causallyLinked = optionalTexts(reader, "causally_linked");
    } else if (*key == "sources") {
      entry.sources = optionalSources(reader);
    } else {
      reader.skip();
    }
  }
  for (std::size_t i = 0; i < std::size(requiredFields); ++i) {
    if (!seen[i]) throw JsonError(std::string(requiredFields[i].first) + ": missing required key");
  }
  if (!seen[std::size(requiredFields)]) throw JsonError("safety_tier: missing required key");
  return entry;
}

}  // namespace quelvaris
