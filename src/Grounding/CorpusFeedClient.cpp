#include "Grounding/CorpusFeedClient.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

#include "Foundation/Base64.h"
#include "Foundation/Crypto.h"
#include "Foundation/FileIO.h"
#include "Foundation/ISO8601.h"
#include "Foundation/Json.h"
#include "Foundation/JsonReader.h"
#include "Foundation/JsonWriter.h"
#include "Grounding/CorpusFeedEntry.h"
#include "Transport/BackendRequest.h"

namespace quelvaris {
namespace {

using RefreshOutcome = CorpusFeedClient::RefreshOutcome;

// A feed far larger than the knowledge map could ever need is not a store this client wrote.
constexpr std::size_t kMaxStoreBytes = 64 * 1024 * 1024;
// The largest feed answer read: its store, which adds its acceptance time to the records and signature, must
// stay within kMaxStoreBytes.
constexpr std::size_t kMaxFeedBytes = kMaxStoreBytes - 4096;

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

// The fields of an envelope or a store that verification needs, read in one pass over the text. The records are
// checked against the canonical domain and kept as the text they arrived in: nothing is built from them until
// their signature can be checked.
struct SignedRecords {
  // The text of the records' array; nullopt when "data" is absent or null.
  std::optional<std::string_view> records;
  std::optional<std::string> signature;
  std::optional<std::string> keyID;
  std::optional<std::string> signedAt;
  // The store's acceptance time (stores only).
  std::optional<std::string> fetchedAt;
};

// The names the feed (snake case) and the store (camel case) give the same fields.
struct FieldNames {
  std::string_view keyID;
  std::string_view signedAt;
  std::string_view fetchedAt;  // empty: not a field of this text
};
constexpr FieldNames kEnvelopeNames{"key_id", "signed_at", ""};
constexpr FieldNames kStoreNames{"keyID", "signedAt", "fetchedAt"};

// Reads over the records at the reader's position, checking them against the canonical domain, and returns their
// text within `text` (the reader's whole text); nullopt for null.
std::optional<std::string_view> checkedRecords(JsonReader& reader, std::string_view text) {
  if (reader.skipNull()) return std::nullopt;
  if (reader.peek() != JsonReader::Kind::array) throw JsonError("data: expected an array");
  const std::size_t begin = reader.offset();
  try {
    CanonicalJSONValue::readCanonicalBytes(reader, nullptr);
  } catch (const CanonicalJSONValue::OutOfDomainError& error) {
    throw JsonError(std::string(error.what()) + " at data" + error.path);
  }
  return text.substr(begin, reader.offset() - begin);
}

// Reads `text` as an object with the fields of `names`; unknown keys are passed over, a repeated key counts with
// its last value. Throws JsonError.
SignedRecords readSignedRecords(std::string_view text, const FieldNames& names) {
  SignedRecords result;
  JsonReader reader(text);
  reader.beginObject("envelope");
  while (const auto key = reader.nextKey()) {
    // The key is compared before the value is read: reading the next string replaces it.
    if (*key == "data") {
      result.records = checkedRecords(reader, text);
    } else if (*key == "signature") {
      result.signature = reader.optionalString("signature");
    } else if (*key == names.keyID) {
      result.keyID = reader.optionalString(names.keyID);
    } else if (*key == names.signedAt) {
      result.signedAt = reader.optionalString(names.signedAt);
    } else if (!names.fetchedAt.empty() && *key == names.fetchedAt) {
      result.fetchedAt = reader.optionalString(names.fetchedAt);
    } else {
      reader.skip();
    }
  }
  reader.finish();
  return result;
}

// The canonical bytes of records already checked by readSignedRecords.
std::string canonicalBytes(std::string_view records) {
  JsonReader reader(records);
  JsonWriter writer;
  // The canonical bytes are never longer than the text, so the buffer never moves while it fills.
  writer.reserve(records.size());
  CanonicalJSONValue::readCanonicalBytes(reader, &writer);
  reader.finish();
  return writer.take();
}

std::vector<CorpusFeedEntry> decodeEntries(std::string_view message) {
  std::vector<CorpusFeedEntry> entries;
  JsonReader reader(message);
  reader.beginArray("data");
  while (reader.nextElement()) entries.push_back(CorpusFeedEntry::read(reader));
  reader.finish();
  return entries;
}

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

// Records whose signature checked out (or that were accepted unsigned): their canonical bytes and their entries.
struct Verified {
  std::string message;
  std::vector<CorpusFeedEntry> entries;
};
using Verification = std::variant<Verified, RefreshOutcome>;

// Everything that refuses a feed without looking at its records comes first: an unknown key id, a key or a
// signature that cannot be an Ed25519 one, a missing signature when one is required. Only records that can still
// verify cost their canonical bytes.
Verification verify(std::string_view records, const SignedRecords& fields, const CorpusFeedKeys& keys,
                    bool requireSigned) {
  std::optional<std::string> publicKey;
  std::optional<std::string> signature;
  const auto verificationFailed = [&] {
    return RefreshOutcome::rejectedBadSignature("Ed25519 verification failed for key_id '" + *fields.keyID + "'");
  };
  if (fields.signature && fields.keyID) {
    const auto key = keys.keys.find(*fields.keyID);
    if (key == keys.keys.end())
      return RefreshOutcome::rejectedBadSignature("no pinned key for key_id '" + *fields.keyID + "'");
    publicKey = base64Decode(key->second);
    signature = base64Decode(*fields.signature);
    if (!publicKey || !signature || publicKey->size() != kEd25519KeyBytes ||
        signature->size() != kEd25519SignatureBytes)
      return verificationFailed();
  } else if (requireSigned) {
    return RefreshOutcome::rejectedUnsigned();
  }
  Verified verified;
  try {
    verified.message = canonicalBytes(records);
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(std::string("data outside the canonical value domain: ") +
                                                error.what());
  }
  if (signature && !crypto::ed25519Verify(*publicKey, verified.message, *signature)) return verificationFailed();
  // The entries are read from the bytes that were verified, not from the bytes as received.
  try {
    verified.entries = decodeEntries(verified.message);
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(
        std::string("verified data does not decode as corpus entries: ") + error.what());
  }
  return verified;
}

// The store's acceptance time and the records that still verify under `keys`; nullopt when the store is missing,
// unreadable or no longer verifies.
struct VerifiedStore {
  Date fetchedAt;
  std::vector<CorpusFeedEntry> entries;
};

std::optional<VerifiedStore> readVerifiedStore(const std::filesystem::path& storeURL, const CorpusFeedKeys& keys,
                                               bool requireSigned) {
  try {
    const std::string text = readFile(storeURL, kMaxStoreBytes);
    const SignedRecords fields = readSignedRecords(text, kStoreNames);
    if (!fields.fetchedAt) return std::nullopt;
    const auto fetchedAt = iso8601::parse(*fields.fetchedAt);
    if (!fetchedAt || !fields.records) return std::nullopt;
    auto verification = verify(*fields.records, fields, keys, requireSigned);
    auto* verified = std::get_if<Verified>(&verification);
    if (verified == nullptr) return std::nullopt;
    return VerifiedStore{*fetchedAt, std::move(verified->entries)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
  HttpRequest request = BackendRequest::make(baseURL_, "/v1/feed");
  request.maxResponseBodyBytes = kMaxFeedBytes;
  const HttpReply reply = transport_(request);
  if (reply.statusCode() != 200) throw FeedError::httpStatus(reply.statusCode());
  return verifyAndPersist(reply.body, now);
}

RefreshOutcome CorpusFeedClient::verifyAndPersist(std::string_view envelopeBody, Date now) const {
  SignedRecords envelope;
  try {
    envelope = readSignedRecords(envelopeBody, kEnvelopeNames);
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(std::string("undecodable envelope: ") + error.what());
  }
  if (!envelope.records) return RefreshOutcome::noCorpusData();
  auto verification = verify(*envelope.records, envelope, keys_, requireSignedFeed_);
  if (auto* refusal = std::get_if<RefreshOutcome>(&verification)) return *refusal;
  Verified& verified = std::get<Verified>(verification);
  const std::size_t count = verified.entries.size();
  verified.entries = {};

  try {
    writeFileAtomically(storeURL_, 0600, [&](const std::function<void(std::string_view)>& sink) {
      PersistedCorpus::writeText(now, envelope.keyID, envelope.signedAt, envelope.signature, verified.message, sink);
    });
  } catch (const std::exception& error) {
    throw FeedError(FeedError::Kind::storeWriteFailed, 0,
                    "the verified knowledge feed could not be stored: " + std::string(error.what()));
  }
  return RefreshOutcome::updated(count);
}

RefreshOutcome CorpusFeedClient::refreshIfStale(double hours, Date now) const {
  const auto store = readVerifiedStore(storeURL_, keys_, requireSignedFeed_);
  if (store && now.timeIntervalSince(store->fetchedAt) < hours * 3600) return RefreshOutcome::skippedFresh();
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
  const auto store = readVerifiedStore(storeURL_, keys_, requireSignedFeed_);
  if (!store) return {};
  std::vector<KnowledgeEntry> result;
  for (const auto& entry : store->entries) {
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
