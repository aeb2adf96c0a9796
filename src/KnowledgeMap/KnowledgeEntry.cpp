/*
 * Converts a KnowledgeEntry to and from JSON. toJson writes the keys in field order, and fromJson
 * reads each field by name, throwing JsonError at the first missing or mistyped one.
 */
#include "KnowledgeMap/KnowledgeEntry.h"

#include "Foundation/Json.h"

namespace quelvaris {

namespace {

// Unlike an optional field, a missing key or a non-array value is an error. Each element must be a
// string, with the key passed along for the error text; an empty array gives an empty list.
std::vector<std::string> stringList(const Json& object, std::string_view key) {
  const Json* list = json::member(object, key);
  if (list == nullptr) throw JsonError("missing key \"" + std::string(key) + "\"");
  if (!list->is_array()) throw JsonError("\"" + std::string(key) + "\" is not an array");
  std::vector<std::string> names;
  for (const Json& item : *list) names.push_back(json::as<std::string>(item, key));
  return names;
}

}  // namespace

OrderedJson KnowledgeEntry::toJson() const {
  OrderedJson object = OrderedJson::object();
  object["processName"] = processName;
  object["displayName"] = displayName;
  object["whatItIs"] = whatItIs;
  object["ownedBy"] = ownedBy;
  object["whenHotImplies"] = whenHotImplies;
  object["safetyTier"] = safetyTier;
  // Absent optionals are omitted rather than written as null, and fromJson reads a missing key
  // back as absent.
  if (safeAction) object["safeAction"] = *safeAction;
  if (worstCase) object["worstCase"] = *worstCase;
  object["causallyLinked"] = causallyLinked;
  return object;
}

KnowledgeEntry KnowledgeEntry::fromJson(const Json& json) {
  KnowledgeEntry entry;
  entry.processName = json::required<std::string>(json, "processName");
  entry.displayName = json::required<std::string>(json, "displayName");
  entry.whatItIs = json::required<std::string>(json, "whatItIs");
  entry.ownedBy = json::required<std::string>(json, "ownedBy");
  entry.whenHotImplies = json::required<std::string>(json, "whenHotImplies");
  // Must be an integer; the struct's default of 3 applies only to default-constructed entries,
  // never to a missing key.
  entry.safetyTier = json::required<std::int64_t>(json, "safetyTier");
  entry.safeAction = json::optional<std::string>(json, "safeAction");
  entry.worstCase = json::optional<std::string>(json, "worstCase");
  entry.causallyLinked = stringList(json, "causallyLinked");
  return entry;
}

}  // namespace quelvaris
