#include "Detection/SeenNonceStore.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// The list's last `keep` nonces, oldest first, and whether `nonce` is anywhere in it. Nonces are taken as the
// text is read and the older ones forgotten at once, so memory follows `keep` rather than the file's size. A
// missing list reads as empty; nullopt when the list is there but cannot be read or decoded.
struct ListReading {
  std::deque<std::string> kept;
  bool seen = false;
};

std::optional<ListReading> readList(const std::filesystem::path& fileURL, std::string_view nonce, std::size_t keep) {
  ListReading reading;
  try {
    const Json document =
        json::parse(readFile(fileURL, SeenNonceStore::kMaxFileBytes), json::StreamedArray{}, [&](Json&& entry) {
          auto text = json::as<std::string>(entry, "nonce");
          if (text == nonce) reading.seen = true;
          reading.kept.push_back(std::move(text));
          if (reading.kept.size() > keep) reading.kept.pop_front();
        });
    if (document.is_array()) return reading;
  } catch (const FileReadError& error) {
    if (error.kind == FileReadFailure::notFound) return ListReading{};
  } catch (const JsonError&) {
    // Undecodable, below.
  }
  return std::nullopt;
}

}  // namespace

SeenNonceStore::SeenNonceStore(std::filesystem::path fileURL, std::int64_t capacity)
    : fileURL_(std::move(fileURL)), capacity_(capacity) {}

bool SeenNonceStore::claim(std::string_view nonce) const {
  if (nonce.empty()) return false;
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(capacity_, 0));
  auto reading = readList(fileURL_, nonce, keep);
  const bool unreadable = !reading;
  if (unreadable) reading.emplace();
  auto& [nonces, seen] = *reading;
  if (seen) return false;
  nonces.emplace_back(nonce);
  if (nonces.size() > keep) nonces.pop_front();
  try {
    // The list starts again empty; its old text is kept aside rather than destroyed by the write below.
    if (unreadable) keepUnreadableBeforeReplacing(fileURL_, SystemClock::shared().now());
    writeFileAtomically(fileURL_, json::dump(Json(nonces)), 0600);
  } catch (const std::exception&) {
    // Fails closed: a nonce that could not be remembered could be replayed later, so it is not accepted now.
    return false;
  }
  return true;
}

}  // namespace quelvaris
