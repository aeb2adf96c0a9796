#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"
#include "Grounding/CanonicalJSONValue.h"

namespace quelvaris {

// The accepted feed as the client keeps it on disk, with its signature so every read can verify it again.
struct PersistedCorpus {
  // When the feed was accepted; kept to the whole second.
  Date fetchedAt;
  std::optional<std::string> keyID;
  std::optional<std::string> signedAt;
  std::optional<std::string> signature;
  // The records as received (their canonical bytes are what the signature covers).
  std::optional<std::vector<CanonicalJSONValue>> data;

  friend bool operator==(const PersistedCorpus&, const PersistedCorpus&) = default;

  // Writes the store file's text to `sink` in pieces: {"fetchedAt": "yyyy-MM-ddTHH:mm:ssZ", "keyID",
  // "signedAt", "signature", "data"} in compact form, absent fields left out, with `records` (a compact JSON
  // array: the records' canonical bytes) as "data" exactly as given, so a large feed is neither built as a
  // document nor copied.
  static void writeText(Date fetchedAt, const std::optional<std::string>& keyID,
                        const std::optional<std::string>& signedAt, const std::optional<std::string>& signature,
                        std::string_view records, const std::function<void(std::string_view)>& sink);
  // "fetchedAt" required in exactly that form; the others may be missing or null; every record must lie in the
  // canonical domain. Throws JsonError.
  static PersistedCorpus fromJson(const Json& json);
};

}  // namespace quelvaris
