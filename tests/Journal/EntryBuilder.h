#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "Journal/JournalEntry.h"

namespace quelvaris::testing {

// A fixed id per number, so expected and actual entries can be compared.
inline UUID entryId(int number) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", number);
  return *UUID::parse(text);
}

// A complete entry; tests change the fields they care about.
inline JournalEntry makeEntry(int number, std::string processName = "Builder", std::string kind = "sustained_cpu",
                              AnomalyResolution resolution = AnomalyResolution::recovered, double detectedAt = 1000,
                              double resolvedAt = 1600, std::optional<std::string> bundleID = std::nullopt) {
  return JournalEntry{
      .id = entryId(number),
      .processName = std::move(processName),
      .bundleID = std::move(bundleID),
      .kind = std::move(kind),
      .summary = "Used a full core for 25 minutes",
      .action = "Quit the app",
      .safetyTier = 2,
      .judgedByModel = false,
      .detectedAt = Date{detectedAt},
      .resolvedAt = Date{resolvedAt},
      .resolution = resolution,
  };
}

}  // namespace quelvaris::testing
