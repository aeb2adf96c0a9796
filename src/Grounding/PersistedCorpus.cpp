/*
 * Writes the store file's text and reads a parsed store back. writeText streams the header fields
 * through a JsonWriter, then appends the records' bytes verbatim and closes the object by hand.
 * fromJson rebuilds each record as a CanonicalJSONValue.
 */
#include "Grounding/PersistedCorpus.h"

#include "Foundation/ISO8601.h"
#include "Foundation/Json.h"
#include "Foundation/JsonWriter.h"

namespace quelvaris {

void PersistedCorpus::writeText(Date fetchedAt, const std::optional<std::string>& keyID,
                                const std::optional<std::string>& signedAt,
                                const std::optional<std::string>& signature, std::string_view records,
                                const std::function<void(std::string_view)>& sink) {
  JsonWriter writer;
  writer.beginObject();
  writer.key("fetchedAt");
  writer.string(iso8601::string(fetchedAt));
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"keyID", &keyID}, {"signedAt", &signedAt}, {"signature", &signature}};
  for (const auto& [key, value] : fields) {
    // Absent fields are left out, not written as null.
    if (!*value) continue;
    writer.key(key);
    writer.string(**value);
  }
  writer.key("data");
  // The writer has produced only the opened object and the "data" key. The records are therefore
  // sent unchanged, and the closing brace completes the object; nothing here checks that the
  // records are a JSON array.
  writer.drainTo(sink);
  sink(records);
  sink("}");
}

PersistedCorpus PersistedCorpus::fromJson(const Json& json) {
  PersistedCorpus corpus;
  // A missing or non-string value throws inside required; a string in any other form yields
  // nullopt from parse.
  const auto fetchedAt = iso8601::parse(json::required<std::string>(json, "fetchedAt"));
  if (!fetchedAt) throw JsonError("fetchedAt: expected an ISO-8601 date with whole seconds in UTC");
  corpus.fetchedAt = *fetchedAt;
  corpus.keyID = json::optional<std::string>(json, "keyID");
  corpus.signedAt = json::optional<std::string>(json, "signedAt");
  corpus.signature = json::optional<std::string>(json, "signature");
  // Without "data" the store has no records. An empty array gives an empty vector, which is
  // distinct from absent.
  if (const Json* records = json::member(json, "data")) {
    if (!records->is_array()) throw JsonError("data: expected an array");
    corpus.data.emplace();
    // A record outside the canonical domain throws here and fails the whole read.
    for (const auto& record : *records) corpus.data->push_back(CanonicalJSONValue::fromJson(record));
  }
  return corpus;
}

}  // namespace quelvaris
