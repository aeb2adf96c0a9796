#include "Grounding/PersistedCorpus.h"

#include "Foundation/ISO8601.h"
#include "Foundation/Json.h"

namespace quelvaris {

OrderedJson PersistedCorpus::toJson() const {
  OrderedJson object = {{"fetchedAt", iso8601::string(fetchedAt)}};
  if (keyID) object["keyID"] = *keyID;
  if (signedAt) object["signedAt"] = *signedAt;
  if (signature) object["signature"] = *signature;
  if (data) {
    OrderedJson records = OrderedJson::array();
    for (const auto& record : *data) records.push_back(OrderedJson(record.toJson()));
    object["data"] = std::move(records);
  }
  return object;
}

PersistedCorpus PersistedCorpus::fromJson(const Json& json) {
  PersistedCorpus corpus;
  const auto fetchedAt = iso8601::parse(json::required<std::string>(json, "fetchedAt"));
  if (!fetchedAt) throw JsonError("fetchedAt: expected an ISO-8601 date with whole seconds in UTC");
  corpus.fetchedAt = *fetchedAt;
  corpus.keyID = json::optional<std::string>(json, "keyID");
  corpus.signedAt = json::optional<std::string>(json, "signedAt");
  corpus.signature = json::optional<std::string>(json, "signature");
  if (const Json* records = json::member(json, "data")) {
    if (!records->is_array()) throw JsonError("data: expected an array");
    corpus.data.emplace();
    for (const auto& record : *records) corpus.data->push_back(CanonicalJSONValue::fromJson(record));
  }
  return corpus;
}

}  // namespace quelvaris
