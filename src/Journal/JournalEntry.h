#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"
#include "Foundation/UUID.h"
#include "Journal/AnomalyResolution.h"

namespace quelvaris {

// One finished anomaly episode. Entries are never edited after they are made.
struct JournalEntry {
  UUID id;
  // The process's executable name.
  std::string processName;
  std::optional<std::string> bundleID;
  // The anomaly kind's string value, kept as it was given (an unknown kind is not an error).
  std::string kind;
  std::string summary;
  std::string action;
  std::int64_t safetyTier = 0;
  bool judgedByModel = false;
  Date detectedAt;
  Date resolvedAt;
  AnomalyResolution resolution = AnomalyResolution::dismissed;

  // Seconds from detection to resolution; 0 when that is negative or not a number.
  double duration() const;

  // The journal file's entry object: one key per field, "bundleID" left out when absent. Throws JsonError when a
  // time is not finite or a text is not valid UTF-8.
  OrderedJson toJson() const;
  // Reads one entry object. Every key but "bundleID" (missing or null = absent) is required with its exact JSON
  // type; "id" must be a UUID; an unknown resolution string reads as dismissed. Throws JsonError.
  static JournalEntry fromJson(const Json& object);
  // Whether `value` is an object holding every key fromJson requires, whatever their values: a cheap test that lets
  // a reader pass over most elements that cannot be entries without decoding them.
  static bool hasRequiredKeys(const Json& value);

  // All eleven fields equal; texts compare by canonical equivalence.
  friend bool operator==(const JournalEntry& a, const JournalEntry& b);
};

}  // namespace quelvaris
