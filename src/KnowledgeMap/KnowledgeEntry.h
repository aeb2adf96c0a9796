#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// What the system knows about one process: what it is, who makes it, what heavy use by it usually means and how
// safe it is to act on it. Identified by `processName`, the executable name it describes.
struct KnowledgeEntry {
  std::string processName;
  // The name shown to people.
  std::string displayName;
  std::string whatItIs;
  std::string ownedBy;
  // What heavy use by this process usually means.
  std::string whenHotImplies;
  // 1 one-click safe, 2 warn first, 3 explain only.
  std::int64_t safetyTier = 3;
  // Absent when no safe action exists.
  std::optional<std::string> safeAction;
  std::optional<std::string> worstCase;
  // Names of processes causally tied to this one.
  std::vector<std::string> causallyLinked;

  const std::string& id() const { return processName; }

  friend bool operator==(const KnowledgeEntry&, const KnowledgeEntry&) = default;

  // JSON object with the nine field names as keys, in field order; "safeAction" and "worstCase" are left out when
  // absent.
  OrderedJson toJson() const;
  // Strict reading: every key but "safeAction" and "worstCase" (which may be missing or null) is required with its
  // exact JSON type; unknown keys are ignored. Throws JsonError.
  static KnowledgeEntry fromJson(const Json& json);
};

}  // namespace quelvaris
