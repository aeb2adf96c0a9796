#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/JsonFwd.h"
#include "KnowledgeMap/KnowledgeEntry.h"

namespace quelvaris {

class JsonReader;

// One record of the signed knowledge feed, with the feed's snake-case wire keys.
struct CorpusFeedEntry {
  struct Source {
    std::optional<std::string> url;
    std::optional<std::string> note;
    friend bool operator==(const Source&, const Source&) = default;
  };

  std::string processName;
  std::string displayName;
  std::string whatItIs;
  std::string ownedBy;
  std::string whenHotImplies;
  std::int64_t safetyTier = 3;
  std::optional<std::string> safeAction;
  std::optional<std::string> worstCase;
  std::optional<std::vector<std::string>> causallyLinked;
  std::optional<std::vector<Source>> sources;
  // Absent counts as "macos" when records are filtered by platform.
  std::optional<std::string> platform;
  std::optional<std::string> correctedBy;
  // The record's provenance word ("reviewed", "community", or others).
  std::optional<std::string> source;

  friend bool operator==(const CorpusFeedEntry&, const CorpusFeedEntry&) = default;

  // The knowledge-map form: the eight shared fields copied, causallyLinked or an empty list; sources, platform,
  // correctedBy and source dropped.
  KnowledgeEntry knowledgeEntry() const;

  // Wire keys in field order; absent fields left out.
  OrderedJson toJson() const;
  // Reads the next value of `reader` as a record: "process_name", "display_name", "what_it_is", "owned_by",
  // "when_hot_implies" (strings) and "safety_tier" (a 64-bit integer) are required; the others may be missing or
  // null; unknown keys are passed over; a repeated key counts with its last value. Any wrong JSON type fails.
  // Throws JsonError.
  static CorpusFeedEntry read(JsonReader& reader);
  // Reads over the next value of `reader` as read() does and throws where it throws, keeping nothing: checking a
  // record takes no memory however long its lists are.
  static void check(JsonReader& reader);
};

}  // namespace quelvaris
