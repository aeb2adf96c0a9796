/*
 * Converts ExpertResult to and from JSON in two key spellings, using one writer and one reader
 * that are each driven by a Keys table. The four public methods only choose the table and, for
 * reading, whether "evidence" must be present. Optional fields are read through json::optional and
 * written only when set. Every evidence entry is written with both "url" and "note" and must have
 * both when read.
 */
#include "Escalation/ExpertResult.h"

#include <array>
#include <string_view>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// The JSON key of each field in one of the two forms.
struct Keys {
  std::string_view whatItIs;
  std::string_view whyItsProbablyHot;
  std::string_view isThisNormal;
  std::string_view suggestedAction;
  std::string_view actionSafetyTier;
  std::string_view evidence;
  std::string_view note;
};

// Field order follows Keys; only the first five spellings differ between the tables, and
// "evidence" and "note" are the same in both.
constexpr Keys kDiskKeys{"whatItIs",        "whyItsProbablyHot", "isThisNormal", "suggestedAction",
                         "actionSafetyTier", "evidence",          "note"};
constexpr Keys kWireKeys{"what_it_is",         "why_its_probably_hot", "is_this_normal", "suggested_action",
                         "action_safety_tier", "evidence",             "note"};

template <class T>
void putIfPresent(OrderedJson& json, std::string_view key, const std::optional<T>& value) {
  // An absent optional adds no key at all, so a write-then-read round trip leaves it absent.
  if (value) json[std::string(key)] = *value;
}

OrderedJson write(const ExpertResult& result, const Keys& keys) {
  OrderedJson json = OrderedJson::object();
  putIfPresent(json, keys.whatItIs, result.whatItIs);
  putIfPresent(json, keys.whyItsProbablyHot, result.whyItsProbablyHot);
  putIfPresent(json, keys.isThisNormal, result.isThisNormal);
  putIfPresent(json, keys.suggestedAction, result.suggestedAction);
  putIfPresent(json, keys.actionSafetyTier, result.actionSafetyTier);
  // Written even when the list is empty, so output from toJson() always carries the key that
  // fromJson() requires.
  OrderedJson evidence = OrderedJson::array();
  for (const auto& item : result.evidence) {
    OrderedJson entry = OrderedJson::object();
    entry["url"] = item.url;
    entry["note"] = item.note;
    evidence.push_back(std::move(entry));
  }
  json[std::string(keys.evidence)] = std::move(evidence);
  putIfPresent(json, keys.note, result.note);
  return json;
}

// Reads the fields of either form. With `evidenceRequired` a missing or null evidence list is an error, otherwise
// it reads as empty.
ExpertResult read(const Json& json, const Keys& keys, bool evidenceRequired) {
  ExpertResult result;
  result.whatItIs = json::optional<std::string>(json, keys.whatItIs);
  result.whyItsProbablyHot = json::optional<std::string>(json, keys.whyItsProbablyHot);
  result.isThisNormal = json::optional<std::string>(json, keys.isThisNormal);
  result.suggestedAction = json::optional<std::string>(json, keys.suggestedAction);
  result.actionSafetyTier = json::optional<std::int64_t>(json, keys.actionSafetyTier);
  result.note = json::optional<std::string>(json, keys.note);

  // A null pointer here either throws or returns the fields read so far with an empty evidence
  // list.
  const Json* evidence = json::member(json, keys.evidence);
  if (evidence == nullptr) {
    if (evidenceRequired) throw JsonError(std::string(keys.evidence) + ": missing required key");
    return result;
  }
  // A present value of another type, such as an object or a string, fails rather than reading as
  // empty.
  if (!evidence->is_array()) throw JsonError(std::string(keys.evidence) + ": expected an array");
  for (const auto& item : *evidence) {
    // Each item needs both texts: [{"url":"u"}] throws and fails the whole read.
    result.evidence.push_back({json::required<std::string>(item, "url"), json::required<std::string>(item, "note")});
  }
  return result;
}

}  // namespace

OrderedJson ExpertResult::toJson() const { return write(*this, kDiskKeys); }

// Disk reads pass evidenceRequired = true; wire reads below pass false.
ExpertResult ExpertResult::fromJson(const Json& json) { return read(json, kDiskKeys, true); }

OrderedJson ExpertResult::toWireJson() const { return write(*this, kWireKeys); }

ExpertResult ExpertResult::fromWireJson(const Json& json) { return read(json, kWireKeys, false); }

}  // namespace quelvaris
