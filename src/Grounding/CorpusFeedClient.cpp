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
#include "Foundation/Unicode.h"
#include "Grounding/CanonicalJSONText.h"
#include "Grounding/CanonicalJSONValue.h"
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

// The fields of an envelope or a store that verification needs, read in one pass that checks the whole text.
struct SignedFields {
  // The last "data" as written; nullopt when it is absent or null.
  std::optional<std::string_view> records;
  // Those records measured and ordered as they were read, when the fields before them let them through.
  std::optional<CanonicalJSONText> measured;
  std::optional<std::string> signature;
  std::optional<std::string> keyID;
  std::optional<std::string> signedAt;
  // The store's acceptance time (stores only).
  std::optional<std::string> fetchedAt;
  // Why a field is not a string or null: the first such one in the order above. Its value then reads as nullopt.
  std::optional<std::string> unreadable;
  // Whether the signature and the key id both read.
  bool keyFieldsRead = true;
};

// The names the feed (snake case) and the store (camel case) give the same fields.
struct FieldNames {
  std::string_view keyID;
  std::string_view signedAt;
  std::string_view fetchedAt;  // empty: not a field of this text
};
constexpr FieldNames kEnvelopeNames{"key_id", "signed_at", ""};
constexpr FieldNames kStoreNames{"keyID", "signedAt", "fetchedAt"};

// How much of a key id a refusal quotes.
constexpr std::size_t kQuotedKeyIDBytes = 64;

std::string quotedKeyID(std::string_view keyID) {
  return "key_id '" + unicode::excerpt(keyID, kQuotedKeyIDBytes) + "'";
}

// An optional string field of an envelope or a store: the text of its last member, and its value once read.
class StringField {
 public:
  explicit StringField(std::string_view name) : name_(name) {}

  // Takes the text of a member of this field, replacing the one before.
  void set(std::string_view text) {
    text_ = text;
    read_ = false;
  }

  // The value: nullopt when absent or null. Read once for each text, however often asked. Throws JsonError naming
  // the field when it is neither a string nor null.
  const std::optional<std::string>& value() {
    if (!read_) {
      value_.reset();
      if (text_) {
        JsonReader reader(*text_);
        value_ = reader.optionalString(name_);
      }
      read_ = true;
    }
    return value_;
  }

  // The value, given up without a copy: asked again, it is read again.
  std::optional<std::string> take() {
    value();
    read_ = false;
    return std::move(value_);
  }

 private:
  std::string_view name_;
  std::optional<std::string_view> text_;
  std::optional<std::string> value_;
  bool read_ = false;
};

// Whether a signature and a key id let records through to be checked: the key id is pinned, or one of them is
// missing where no signature is required.
bool letsRecordsThrough(const std::optional<std::string>& signature, const std::optional<std::string>& keyID,
                        const CorpusFeedKeys& keys, bool requireSigned) {
  return signature && keyID ? keys.keys.contains(*keyID) : !requireSigned;
}

// Reads `text` as an object with the fields of `names`. As in a document, a repeated key counts with its last value
// alone, and unknown keys are passed over whatever they hold: each member's value is only checked as JSON while the
// object is read, and the last one of each field is read as that field afterwards. Records that the signature and
// key id before them let through are measured as they are read, in the same pass; the others are only checked, so
// that what the fields refuse costs no work on them. Throws JsonError for text that is not such an object, or whose
// "data" is neither an array nor null.
SignedFields readSignedFields(std::string_view text, const FieldNames& names, const CorpusFeedKeys& keys,
                              bool requireSigned) {
  SignedFields fields;
  std::optional<std::string_view> records;
  StringField signature("signature"), keyID(names.keyID), signedAt(names.signedAt), fetchedAt(names.fetchedAt);
  const auto letThroughSoFar = [&] {
    try {
      return letsRecordsThrough(signature.value(), keyID.value(), keys, requireSigned);
    } catch (const JsonError&) {
      return false;
    }
  };
  JsonReader reader(text);
  reader.beginObject("envelope");
  while (const auto key = reader.nextKey()) {
    // The key is compared before the value is read: reading the next string replaces it.
    StringField* field = nullptr;
    const bool isRecords = *key == "data";
    if (isRecords) {
      // An earlier "data" is let go before the next is read.
      fields.measured.reset();
    } else if (*key == "signature") {
      field = &signature;
    } else if (*key == names.keyID) {
      field = &keyID;
    } else if (*key == names.signedAt) {
      field = &signedAt;
    } else if (!names.fetchedAt.empty() && *key == names.fetchedAt) {
      field = &fetchedAt;
    }
    const std::size_t begin = reader.offset();
    if (isRecords && letThroughSoFar()) {
      fields.measured.emplace(reader);
    } else {
      CanonicalJSONText::check(reader);
    }
    const std::string_view value = text.substr(begin, reader.offset() - begin);
    if (isRecords) records = value;
    if (field) field->set(value);
  }
  reader.finish();

  if (records) {
    JsonReader data(*records);
    if (data.skipNull()) {
      fields.measured.reset();
    } else if (data.peek() != JsonReader::Kind::array) {
      throw JsonError("data: expected an array");
    } else {
      fields.records = records;
    }
  }
  // Reads a field into `value`; a field that does not read is noted and left nullopt.
  const auto read = [&fields](StringField& field, std::optional<std::string>& value) {
    try {
      value = field.take();
      return true;
    } catch (const JsonError& error) {
      if (!fields.unreadable) fields.unreadable = error.what();
      return false;
    }
  };
  const bool signatureRead = read(signature, fields.signature);
  fields.keyFieldsRead = read(keyID, fields.keyID) && signatureRead;
  read(signedAt, fields.signedAt);
  read(fetchedAt, fields.fetchedAt);
  return fields;
}

// What `fields` refuse before the records are looked at: a key id that is not pinned, or no signature where one is
// required; nullopt when the records decide. A field that does not read then refuses the feed first (throws
// JsonError). Records under a signature or key id that does not read are looked at first, as for a pinned key.
std::optional<RefreshOutcome> refusalBeforeRecords(const SignedFields& fields, const CorpusFeedKeys& keys,
                                                   bool requireSigned) {
  if (!fields.keyFieldsRead || letsRecordsThrough(fields.signature, fields.keyID, keys, requireSigned))
    return std::nullopt;
  if (fields.unreadable) throw JsonError(*fields.unreadable);
  if (fields.signature && fields.keyID)
    return RefreshOutcome::rejectedBadSignature("no pinned key for " + quotedKeyID(*fields.keyID));
  return RefreshOutcome::rejectedUnsigned();
}

// The records of `fields`, measured and ordered (taken from `fields` when they were as they were read). Throws
// JsonError when a number in them that counts lies outside the canonical domain, naming where, and then when a
// field does not read.
CanonicalJSONText measuredRecords(SignedFields& fields) {
  std::optional<CanonicalJSONText> records = std::move(fields.measured);
  fields.measured.reset();
  if (!records) {
    JsonReader reader(*fields.records);
    records.emplace(reader);
  }
  if (!records->inDomain()) {
    try {
      records->bytes();
    } catch (const CanonicalJSONValue::OutOfDomainError& error) {
      throw JsonError(std::string(error.what()) + " at data" + error.path);
    }
  }
  if (fields.unreadable) throw JsonError(*fields.unreadable);
  return std::move(*records);
}

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

// The canonical bytes of records whose signature checked out (or that were accepted unsigned), or why not.
using Verification = std::variant<std::string, RefreshOutcome>;

// Checks the records of `fields`, which refusalBeforeRecords let through: their key is pinned, or they are
// unsigned where that is allowed. A key or a signature that cannot be an Ed25519 one refuses them before their
// canonical bytes are written, once, here.
Verification verify(const CanonicalJSONText& records, const SignedFields& fields, const CorpusFeedKeys& keys) {
  std::optional<std::string> publicKey;
  std::optional<std::string> signature;
  const auto verificationFailed = [&] {
    return RefreshOutcome::rejectedBadSignature("Ed25519 verification failed for " + quotedKeyID(*fields.keyID));
  };
  if (fields.signature && fields.keyID) {
    publicKey = base64Decode(keys.keys.at(*fields.keyID));
    signature = base64Decode(*fields.signature);
    if (!publicKey || !signature || publicKey->size() != kEd25519KeyBytes ||
        signature->size() != kEd25519SignatureBytes)
      return verificationFailed();
  }
  std::string message;
  try {
    message = records.bytes();
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(std::string("data outside the canonical value domain: ") +
                                                error.what());
  }
  if (signature && !crypto::ed25519Verify(*publicKey, message, *signature)) return verificationFailed();
  return message;
}

// Reads the verified records one at a time from their canonical bytes, not from the bytes as received, and hands
// each to `consume`, or only checks each when `consume` is empty: at most one record is held at a time. Returns how
// many there are. Throws JsonError when one does not decode as a feed entry.
std::size_t decodeEntries(std::string_view message, const std::function<void(CorpusFeedEntry&&)>& consume) {
  std::size_t count = 0;
  JsonReader reader(message);
  reader.beginArray("data");
  for (; reader.nextElement(); ++count) {
    if (consume) {
      consume(CorpusFeedEntry::read(reader));
    } else {
      CorpusFeedEntry::check(reader);
    }
  }
  reader.finish();
  return count;
}

// The store's acceptance time when the store can be read and its records still verify under `keys` and decode as
// feed entries, each of which is handed to `consume` (when given) as it is decoded; nullopt otherwise, after which
// `consume` may have had some records. The store's text is let go before the records are decoded.
std::optional<Date> readVerifiedStore(const std::filesystem::path& storeURL, const CorpusFeedKeys& keys,
                                      bool requireSigned, const std::function<void(CorpusFeedEntry&&)>& consume) {
  try {
    std::string message;
    std::optional<Date> fetchedAt;
    {
      const std::string text = readFile(storeURL, kMaxStoreBytes);
      SignedFields fields = readSignedFields(text, kStoreNames, keys, requireSigned);
      if (!fields.fetchedAt || !fields.records || fields.unreadable) return std::nullopt;
      fetchedAt = iso8601::parse(*fields.fetchedAt);
      if (!fetchedAt || refusalBeforeRecords(fields, keys, requireSigned)) return std::nullopt;
      auto verification = verify(measuredRecords(fields), fields, keys);
      auto* verified = std::get_if<std::string>(&verification);
      if (verified == nullptr) return std::nullopt;
      message = std::move(*verified);
    }
    decodeEntries(message, consume);
    return fetchedAt;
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
  // A larger feed would make a store that no read accepts.
  if (envelopeBody.size() > kMaxFeedBytes)
    return RefreshOutcome::rejectedBadSignature("a feed of " + std::to_string(envelopeBody.size()) +
                                                " bytes, more than the " + std::to_string(kMaxFeedBytes) +
                                                " bytes a store can hold");
  SignedFields envelope;
  std::optional<CanonicalJSONText> records;
  try {
    envelope = readSignedFields(envelopeBody, kEnvelopeNames, keys_, requireSignedFeed_);
    if (!envelope.records) {
      if (envelope.unreadable) throw JsonError(*envelope.unreadable);
      return RefreshOutcome::noCorpusData();
    }
    if (auto refusal = refusalBeforeRecords(envelope, keys_, requireSignedFeed_)) return *refusal;
    records.emplace(measuredRecords(envelope));
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(std::string("undecodable envelope: ") + error.what());
  }
  auto verification = verify(*records, envelope, keys_);
  // What the records were measured by is not needed once their bytes are written.
  records.reset();
  if (auto* refusal = std::get_if<RefreshOutcome>(&verification)) return *refusal;
  const std::string& message = std::get<std::string>(verification);
  std::size_t count = 0;
  try {
    count = decodeEntries(message, {});
  } catch (const std::exception& error) {
    return RefreshOutcome::rejectedBadSignature(
        std::string("verified data does not decode as corpus entries: ") + error.what());
  }

  try {
    writeFileAtomically(storeURL_, 0600, [&](const std::function<void(std::string_view)>& sink) {
      PersistedCorpus::writeText(now, envelope.keyID, envelope.signedAt, envelope.signature, message, sink);
    });
  } catch (const std::exception& error) {
    throw FeedError(FeedError::Kind::storeWriteFailed, 0,
                    "the verified knowledge feed could not be stored: " + std::string(error.what()));
  }
  return RefreshOutcome::updated(count);
}

RefreshOutcome CorpusFeedClient::refreshIfStale(double hours, Date now) const {
  const auto fetchedAt = readVerifiedStore(storeURL_, keys_, requireSignedFeed_, {});
  if (fetchedAt && now.timeIntervalSince(*fetchedAt) < hours * 3600) return RefreshOutcome::skippedFresh();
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
  std::vector<KnowledgeEntry> result;
  const auto keep = [&](CorpusFeedEntry&& entry) {
    if (entry.platform.value_or("macos") != platform) return;
    if (entry.source != "reviewed" && entry.source != "community") return;
    result.push_back(entry.knowledgeEntry());
  };
  if (!readVerifiedStore(storeURL_, keys_, requireSignedFeed_, keep)) return {};
  return result;
}

KnowledgeMap CorpusFeedClient::mergedKnowledgeMap(const KnowledgeMap& base) const {
  return base.merging(persistedKnowledgeEntries("macos"));
}

}  // namespace quelvaris
