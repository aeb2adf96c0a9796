#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Date.h"
#include "Grounding/CorpusFeedKeys.h"
#include "Grounding/PersistedCorpus.h"
#include "KnowledgeMap/KnowledgeEntry.h"
#include "KnowledgeMap/KnowledgeMap.h"
#include "Transport/HttpRequest.h"
#include "Transport/HttpResponse.h"

namespace quelvaris {

// Fetches the backend's signed knowledge feed, checks its Ed25519 signature over the canonical bytes of its
// records against trusted keys, keeps the accepted feed in one store file, and serves the stored records, verified
// again on every read, as knowledge entries. A plain value: it holds no state besides the store file.
class CorpusFeedClient {
 public:
  // Sends the feed request and returns the body and response; may throw (the failure is passed on). Must be safe
  // to call from any thread.
  using Transport = std::function<HttpReply(const HttpRequest&)>;

  struct RefreshOutcome {
    enum class Kind {
      // The feed was accepted and stored.
      updated,
      // The feed was refused for any reason but a missing signature; nothing stored.
      rejectedBadSignature,
      // The envelope had no "data"; nothing stored.
      noCorpusData,
      // No signature or no key id while a signed feed is required; nothing stored.
      rejectedUnsigned,
      // refreshIfStale found a fresh, still valid store and fetched nothing.
      skippedFresh,
    };
    Kind kind = Kind::skippedFresh;
    // Number of records stored (updated only).
    std::size_t entryCount = 0;
    // Why the feed was refused (rejectedBadSignature only).
    std::string reason;

    static RefreshOutcome updated(std::size_t entryCount) { return {Kind::updated, entryCount, {}}; }
    static RefreshOutcome rejectedBadSignature(std::string reason) {
      return {Kind::rejectedBadSignature, 0, std::move(reason)};
    }
    static RefreshOutcome noCorpusData() { return {Kind::noCorpusData, 0, {}}; }
    static RefreshOutcome rejectedUnsigned() { return {Kind::rejectedUnsigned, 0, {}}; }
    static RefreshOutcome skippedFresh() { return {Kind::skippedFresh, 0, {}}; }

    friend bool operator==(const RefreshOutcome&, const RefreshOutcome&) = default;
  };

  class FeedError : public std::runtime_error {
   public:
    enum class Kind {
      // The feed endpoint answered another status than 200 (`status`; 0 when the response is not HTTP).
      httpStatus,
      // The feed verified but could not be stored; the previous store, if any, stays in force.
      storeWriteFailed,
    };
    FeedError(Kind kind, int status, const std::string& message)
        : std::runtime_error(message), kind(kind), status(status) {}
    static FeedError httpStatus(int status);
    Kind kind;
    int status;
  };

  // `storeURL` nullopt means defaultStoreURL().
  CorpusFeedClient(std::string baseURL, CorpusFeedKeys keys, bool requireSignedFeed,
                   std::optional<std::filesystem::path> storeURL, Transport transport);

  // "Quelvaris/corpus-feed.json" under the user's data folder ($XDG_DATA_HOME, else ~/.local/share). Without
  // either, under $TMPDIR, else under a 0700 folder of this user in /tmp (never a folder other users share).
  static std::filesystem::path defaultStoreURL();

  const std::filesystem::path& storeURL() const { return storeURL_; }

  // GETs "<base>/v1/feed" through the transport, with a body cap that fits the store (no send log: the request
  // says nothing about the machine) and,
  // on status 200, returns verifyAndPersist() of the body. Throws the transport's failure unchanged,
  // FeedError::httpStatus for any other status, or verifyAndPersist()'s FeedError.
  RefreshOutcome refresh(Date now) const;

  // Reads the envelope, verifies its signature over the canonical bytes of its records (or accepts it unsigned
  // when no signature is required), checks that the records read as feed entries and stores the feed, replacing
  // the previous store. Every refusal leaves the store untouched. As in a JSON document, a repeated key counts with
  // its last value alone, in the envelope and in the records, and an unknown member may hold any JSON value.
  //
  // One pass checks the whole body as JSON. Records that the signature and key id before them let through (the
  // pinned key id, or none where no signature is required) are measured, and their objects' members ordered,
  // within that pass; others are only checked, and measured afterwards when the whole envelope lets them through.
  // So a key id that is not pinned, or no signature where one is required, refuses the feed at the cost of that one
  // check, whatever the records hold and wherever the fields stand (only members before the records that let them
  // through, replaced by later ones that do not, have them measured for nothing). Nothing is built from the
  // records, and their canonical bytes are written at most once: to name where a number outside the domain lies,
  // or to check the signature once the key and the signature have the right lengths. Time is in proportion to the
  // body besides ordering each object's members (O(n log n) comparisons, about n when they arrive in order,
  // reversed, all of one key or in order but for one), however deep, out of order or escaped its records are.
  // Whatever the body holds, the call takes at most about 3 times the body's size besides it (records of the
  // shortest members, two keys alternating), and a refusal's reason is at most about 1 KiB, quoting only short
  // excerpts of the body. A body longer than the feed answer refresh() reads (64 MiB - 4 KiB) is refused, since its
  // store could not be read. Throws FeedError::storeWriteFailed when the accepted feed cannot be written, so a feed
  // is never reported as updated without being stored.
  RefreshOutcome verifyAndPersist(std::string_view envelopeBody, Date now) const;

  // skippedFresh when the store was accepted less than `hours` hours before `now` and still verifies; otherwise
  // refresh(now). A limit that is not a number counts as stale.
  RefreshOutcome refreshIfStale(double hours, Date now) const;

  // The store as written, without verification; nullopt when it is missing, unreadable or undecodable.
  std::optional<PersistedCorpus> loadPersisted() const;

  // The stored records that still verify under the current keys, whose platform (absent = "macos") is exactly
  // `platform` and whose source is exactly "reviewed" or "community", in feed order, as knowledge entries. Each
  // record is decoded once and only those kept are held. Empty on any failure.
  std::vector<KnowledgeEntry> persistedKnowledgeEntries(std::string_view platform) const;

  // `base` merged with persistedKnowledgeEntries("macos"), pulled entries replacing entries of the same name.
  KnowledgeMap mergedKnowledgeMap(const KnowledgeMap& base) const;

 private:
  std::string baseURL_;
  CorpusFeedKeys keys_;
  bool requireSignedFeed_;
  std::filesystem::path storeURL_;
  Transport transport_;
};

}  // namespace quelvaris
