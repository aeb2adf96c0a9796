#include "Detection/SeenNonceStore.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Foundation/FileIO.h"
#include "Foundation/Json.h"

namespace quelvaris {
namespace {

std::vector<std::string> readList(const std::filesystem::path& fileURL) {
  try {
    const Json document = json::parse(readFile(fileURL, SeenNonceStore::kMaxFileBytes));
    if (!document.is_array()) return {};
    std::vector<std::string> nonces;
    nonces.reserve(document.size());
    for (const auto& entry : document) nonces.push_back(json::as<std::string>(entry, "nonce"));
    return nonces;
  } catch (const FileReadError&) {
    return {};
  } catch (const JsonError&) {
    return {};
  }
}

}  // namespace

SeenNonceStore::SeenNonceStore(std::filesystem::path fileURL, std::int64_t capacity)
    : fileURL_(std::move(fileURL)), capacity_(capacity) {}

bool SeenNonceStore::claim(std::string_view nonce) const {
  if (nonce.empty()) return false;
  auto nonces = readList(fileURL_);
  if (std::find(nonces.begin(), nonces.end(), nonce) != nonces.end()) return false;
  nonces.emplace_back(nonce);
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(capacity_, 0));
  if (nonces.size() > keep) nonces.erase(nonces.begin(), nonces.end() - static_cast<std::ptrdiff_t>(keep));
  try {
    writeFileAtomically(fileURL_, json::dump(Json(nonces)), 0600);
  } catch (const std::exception&) {
    // Fails closed: a nonce that could not be remembered could be replayed later, so it is not accepted now.
    return false;
  }
  return true;
}

}  // namespace quelvaris
