/*
 * Reads feed records from a JsonReader and writes them back as ordered JSON. One walker,
 * readRecord, serves both read(), which fills an entry, and check(), which passes nullptr so every
 * field reader only validates and stores nothing. readRecord dispatches each key to a reader for
 * that field's type and checks for missing required keys only after the whole object has been
 * read. toJson writes the wire keys back in a fixed order, and knowledgeEntry converts a record to
 * the knowledge-map form.
 */
#include "Grounding/CorpusFeedEntry.h"

#include <algorithm>
#include <iterator>

#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"

namespace quelvaris {
namespace {

// Each function below reads a field's value into `into`, or only checks it when `into` is nullptr, so that checking a
// record costs nothing however many elements its lists hold.

void readText(JsonReader& reader, const char* key, std::string* into) {
  // The string is read even when only checking, so a value of the wrong JSON type still throws in
  // check().
  const auto text = reader.string(key);
  if (into) into->assign(text);
}

void readOptionalText(JsonReader& reader, const char* key, std::optional<std::string>* into) {
  // A null is consumed and leaves the field absent; anything else is left for readText.
  if (reader.skipNull()) {
    if (into) into->reset();
    return;
  }
  // emplace gives readText an empty string to fill; in check mode nothing is created.
  readText(reader, key, into ? &into->emplace() : nullptr);
}

void readOptionalTexts(JsonReader& reader, const char* key, std::optional<std::vector<std::string>>* into) {
  // The reset comes first so a repeated key drops the earlier list: "causally_linked":["a"]
  // followed by "causally_linked":null ends up absent.
  if (into) into->reset();
  if (reader.skipNull()) return;
  std::vector<std::string>* texts = into ? &into->emplace() : nullptr;
  reader.beginArray(key);
  while (reader.nextElement()) readText(reader, key, texts ? &texts->emplace_back() : nullptr);
}

// This follows readOptionalTexts, but each element must be an object. Its "url" and "note" may be
// null or missing, and any other key is skipped, so {} gives a source with both fields absent.
void readOptionalSources(JsonReader& reader, std::optional<std::vector<CorpusFeedEntry::Source>>* into) {
  if (into) into->reset();
  if (reader.skipNull()) return;
  std::vector<CorpusFeedEntry::Source>* sources = into ? &into->emplace() : nullptr;
  reader.beginArray("sources");
  while (reader.nextElement()) {
    CorpusFeedEntry::Source* source = sources ? &sources->emplace_back() : nullptr;
    reader.beginObject("sources");
    // A repeated "url" within one source keeps its last value, because readOptionalText overwrites
    // the field.
    while (const auto key = reader.nextKey()) {
      if (*key == "url") {
        readOptionalText(reader, "url", source ? &source->url : nullptr);
      } else if (*key == "note") {
        readOptionalText(reader, "note", source ? &source->note : nullptr);
      } else {
        reader.skip();
      }
    }
  }
}

// With entry null this is check mode: field() returns nullptr for every member, so the readers
// only validate.
void readRecord(JsonReader& reader, CorpusFeedEntry* entry) {
  // Turns a pointer-to-member into that member's address in entry, or nullptr when checking.
  const auto field = [entry](auto member) { return entry ? &(entry->*member) : nullptr; };
  // Each wire key is paired with its destination so one lookup covers every string field; the
  // position in this table also indexes seen.
  const std::pair<const char*, std::string*> requiredFields[] = {
      {"process_name", field(&CorpusFeedEntry::processName)},
      {"display_name", field(&CorpusFeedEntry::displayName)},
      {"what_it_is", field(&CorpusFeedEntry::whatItIs)},
      {"owned_by", field(&CorpusFeedEntry::ownedBy)},
      {"when_hot_implies", field(&CorpusFeedEntry::whenHotImplies)}};
  const std::pair<const char*, std::optional<std::string>*> optionalFields[] = {
      {"safe_action", field(&CorpusFeedEntry::safeAction)},
      {"worst_case", field(&CorpusFeedEntry::worstCase)},
      {"platform", field(&CorpusFeedEntry::platform)},
      {"corrected_by", field(&CorpusFeedEntry::correctedBy)},
      {"source", field(&CorpusFeedEntry::source)}};
  // One flag per required text, then one for "safety_tier".
  bool seen[std::size(requiredFields) + 1] = {};
  reader.beginObject("record");
  while (const auto key = reader.nextKey()) {
    // The key is compared before its value is read: reading the next string replaces it.
    auto required = std::find_if(std::begin(requiredFields), std::end(requiredFields),
                                 [&](const auto& f) { return *key == f.first; });
    // Both searches run for every key, but at most one can match because no name appears in both
    // tables.
    auto optional = std::find_if(std::begin(optionalFields), std::end(optionalFields),
                                 [&](const auto& f) { return *key == f.first; });
    if (required != std::end(requiredFields)) {
      readText(reader, required->first, required->second);
      // The flag is set by table position; for example, "owned_by" sets seen[3].
      seen[required - std::begin(requiredFields)] = true;
    } else if (optional != std::end(optionalFields)) {
      readOptionalText(reader, optional->first, optional->second);
    } else if (*key == "safety_tier") {
      // The tier is read whether or not it is kept, so a value that is not an integer fails in
      // check mode too.
      const auto tier = reader.integer<std::int64_t>("safety_tier");
      if (entry) entry->safetyTier = tier;
      // The last slot, seen[5], belongs to safety_tier.
      seen[std::size(requiredFields)] = true;
    } else if (*key == "causally_linked") {
      readOptionalTexts(reader, "causally_linked", field(&CorpusFeedEntry::causallyLinked));
    } else if (*key == "sources") {
      readOptionalSources(reader, field(&CorpusFeedEntry::sources));
    } else {
      // An unknown key's value is skipped whole, whatever JSON it holds.
      reader.skip();
    }
  }
  // Missing keys are reported only after the whole object is read, so a type error earlier in the
  // record throws first. The first missing key in table order is named: a record lacking both
  // "display_name" and "safety_tier" reports "display_name".
  for (std::size_t i = 0; i < std::size(requiredFields); ++i) {
    if (!seen[i]) throw JsonError(std::string(requiredFields[i].first) + ": missing required key");
  }
  if (!seen[std::size(requiredFields)]) throw JsonError("safety_tier: missing required key");
}

// An absent value writes no key at all, never a null.
void put(OrderedJson& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

KnowledgeEntry CorpusFeedEntry::knowledgeEntry() const {
  return KnowledgeEntry{processName, displayName, whatItIs,  ownedBy, whenHotImplies,
                        safetyTier,  safeAction,  worstCase, causallyLinked.value_or(std::vector<std::string>{})};
}

OrderedJson CorpusFeedEntry::toJson() const {
  // The required fields are always written; safety_tier is written as an integer.
  OrderedJson object = {{"process_name", processName},         {"display_name", displayName},
                        {"what_it_is", whatItIs},               {"owned_by", ownedBy},
                        {"when_hot_implies", whenHotImplies},   {"safety_tier", safetyTier}};
  put(object, "safe_action", safeAction);
  put(object, "worst_case", worstCase);
  // A present but empty list is written as [], unlike an absent one, which is left out.
  if (causallyLinked) object["causally_linked"] = *causallyLinked;
  if (sources) {
    OrderedJson list = OrderedJson::array();
    for (const auto& source : *sources) {
      // A source with both fields absent is written as {}.
      OrderedJson item = OrderedJson::object();
      put(item, "url", source.url);
      put(item, "note", source.note);
      list.push_back(std::move(item));
    }
    object["sources"] = std::move(list);
  }
  // These three come last, after sources, following the order the fields are declared in.
  put(object, "platform", platform);
  put(object, "corrected_by", correctedBy);
  put(object, "source", source);
  return object;
}

// The default tier of 3 never survives a successful read, since safety_tier is required.
CorpusFeedEntry CorpusFeedEntry::read(JsonReader& reader) {
  CorpusFeedEntry entry;
  readRecord(reader, &entry);
  return entry;
}

void CorpusFeedEntry::check(JsonReader& reader) { readRecord(reader, nullptr); }

}  // namespace quelvaris
