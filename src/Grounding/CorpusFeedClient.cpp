#include "Grounding/CorpusFeedClient.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

#include "Foundation/Base64.h"
#include "Foundation/Crypto.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Grounding/CorpusFeedEntry.h"
#include "Transport/BackendRequest.h"

namespace quelvaris {
namespace {

using RefreshOutcome = CorpusFeedClient::RefreshOutcome;

// A feed far larger than the knowledge map could ever need is not a store this client wrote.
constexpr std::size_t kMaxStoreBytes = 64 * 1024 * 1024;

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// A folder only this user can enter: created 0700, or an existing directory (not a link) that we own and that
// nobody else can read or write.
bool isPrivateFolder(const std::filesystem::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

std::filesystem::path temporaryFolder() {
  if (auto tmpdir = absoluteFromEnvironment("TMPDIR")) return *tmpdir;
  const std::filesystem::path perUser = "/tmp/quelvaris-" + std::to_string(::geteuid());
  if (isPrivateFolder(perUser)) return perUser;
  // Someone else holds our per-user name: take a fresh private folder instead of trusting theirs.
  std::string pattern = perUser.string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  return perUser;
}

// The records a feed or store carries once their signature checks out, or the refusal.
using Verification = std::variant<std::vector<CorpusFeedEntry>, RefreshOutcome>;

Verification verify(const std::vector<CanonicalJSONValue>& records, const std::optional<std::string>& signature,
                    const std::optional<std::string>& keyID, const CorpusFeedKeys& keys, bool requireSigned) {
  std::string message;
  try {
    message = CanonicalJSONValue::canonicalBytes(CanonicalJSONValue::array(records));
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(std::string("data outside the canonical value domain: ") +
                                                error.what());
  }
  if (signature && keyID) {
    const auto key = keys.keys.find(*keyID);
    if (key == keys.keys.end()) return RefreshOutcome::rejectedBadSignature("no pinned key for key_id '" + *keyID + "'");
    const auto publicKey = base64Decode(key->second);
    const auto signatureBytes = base64Decode(*signature);
    if (!publicKey || !signatureBytes || !crypto::ed25519Verify(*publicKey, message, *signatureBytes))
      return RefreshOutcome::rejectedBadSignature("Ed25519 verification failed for key_id '" + *keyID + "'");
  } else if (requireSigned) {
    return RefreshOutcome::rejectedUnsigned();
  }
  // The entries are read from the bytes that were verified, not from the bytes as received.
  try {
    const Json list = json::parse(message);
    std::vector<CorpusFeedEntry> entries;
    for (const auto& record : list) entries.push_back(CorpusFeedEntry::fromJson(record));
    return entries;
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(
        std::string("verified data does not decode as corpus entries: ") + error.what());
  }
}

struct Envelope {
  std::optional<std::vector<CanonicalJSONValue>> data;
  std::optional<std::string> signature;
  std::optional<std::string> keyID;
  std::optional<std::string> signedAt;
};

Envelope readEnvelope(std::string_view body) {
  const Json json = json::parse(body);
  Envelope envelope;
  if (const Json* data = json::member(json, "data")) {
    if (!data->is_array()) throw JsonError("data: expected an array");
    envelope.data.emplace();
    for (std::size_t i = 0; i < data->size(); ++i) {
      try {
        envelope.data->push_back(CanonicalJSONValue::fromJson((*data)[i]));
      } catch (const CanonicalJSONValue::OutOfDomainError& error) {
        throw JsonError(std::string(error.what()) + " at data[" + std::to_string(i) + "]" + error.path);
      }
    }
  }
  envelope.signature = json::optional<std::string>(json, "signature");
  envelope.keyID = json::optional<std::string>(json, "key_id");
  envelope.signedAt = json::optional<std::string>(json, "signed_at");
  return envelope;
}

}  // namespace

CorpusFeedClient::FeedError CorpusFeedClient::FeedError::httpStatus(int status) {
  return FeedError(Kind::httpStatus, status, "knowledge feed answered HTTP " + std::to_string(status));
}

CorpusFeedClient::CorpusFeedClient(std::string baseURL, CorpusFeedKeys keys, bool requireSignedFeed,
                                   std::optional<std::filesystem::path> storeURL, Transport transport)
    : baseURL_(std::move(baseURL)),
      keys_(std::move(keys)),
      requireSignedFeed_(requireSignedFeed),
      storeURL_(storeURL ? std::move(*storeURL) : defaultStoreURL()),
      transport_(std::move(transport)) {}

std::filesystem::path CorpusFeedClient::defaultStoreURL() {
  std::optional<std::filesystem::path> folder = absoluteFromEnvironment("XDG_DATA_HOME");
  if (!folder) {
    if (auto home = absoluteFromEnvironment("HOME")) folder = *home / ".local" / "share";
  }
  return folder.value_or(temporaryFolder()) / "Quelvaris" / "corpus-feed.json";
}

RefreshOutcome CorpusFeedClient::refresh(Date now) const {
  const HttpReply reply = transport_(BackendRequest::make(baseURL_, "/v1/feed"));
  if (reply.statusCode() != 200) throw FeedError::httpStatus(reply.statusCode());
  return verifyAndPersist(reply.body, now);
}

RefreshOutcome CorpusFeedClient::verifyAndPersist(std::string_view envelopeBody, Date now) const {
  Envelope envelope;
  try {
    envelope = readEnvelope(envelopeBody);
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(std::string("undecodable envelope: ") + error.what());
  }
  if (!envelope.data) return RefreshOutcome::noCorpusData();
  auto verification = verify(*envelope.data, envelope.signature, envelope.keyID, keys_, requireSignedFeed_);
  if (auto* refusal = std::get_if<RefreshOutcome>(&verification)) return *refusal;
  const std::size_t count = std::get<std::vector<CorpusFeedEntry>>(verification).size();

  const PersistedCorpus corpus{now, envelope.keyID, envelope.signedAt, envelope.signature, std::move(envelope.data)};
  try {
    writeFileAtomically(storeURL_, json::dump(corpus.toJson()), 0600);
  } catch (const std::exception& error) {
    throw FeedError(FeedError::Kind::storeWriteFailed, 0,
                    "the verified knowledge feed could not be stored: " + std::string(error.what()));
  }
  return RefreshOutcome::updated(count);
}

RefreshOutcome CorpusFeedClient::refreshIfStale(double hours, Date now) const {
  if (const auto corpus = loadPersisted()) {
    const bool fresh = now.timeIntervalSince(corpus->fetchedAt) < hours * 3600;
    if (fresh && corpus->data &&
        std::holds_alternative<std::vector<CorpusFeedEntry>>(
            verify(*corpus->data, corpus->signature, corpus->keyID, keys_, requireSignedFeed_)))
      return RefreshOutcome::skippedFresh();
  }
  return refresh(now);
}

std::optional<PersistedCorpus> CorpusFeedClient::loadPersisted() const {
  try {
    return PersistedCorpus::fromJson(json::parse(readFile(storeURL_, kMaxStoreBytes)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<KnowledgeEntry> CorpusFeedClient::persistedKnowledgeEntries(std::string_view platform) const {
  const auto corpus = loadPersisted();
  if (!corpus || !corpus->data) return {};
  auto verification = verify(*corpus->data, corpus->signature, corpus->keyID, keys_, requireSignedFeed_);
  const auto* entries = std::get_if<std::vector<CorpusFeedEntry>>(&verification);
  if (entries == nullptr) return {};
  std::vector<KnowledgeEntry> result;
  for (const auto& entry : *entries) {
    if (entry.platform.value_or("macos") != platform) continue;
    if (entry.source != "reviewed" && entry.source != "community") continue;
    result.push_back(entry.knowledgeEntry());
  }
  return result;
}

KnowledgeMap CorpusFeedClient::mergedKnowledgeMap(const KnowledgeMap& base) const {
  return base.merging(persistedKnowledgeEntries("macos"));
}

}  // namespace quelvaris
