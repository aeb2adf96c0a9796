#include "KnowledgeMap/KnowledgeMap.h"

#include <system_error>
#include <utility>

#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Foundation/ResourceBundle.h"

namespace quelvaris {

namespace {

// Far above any curated list; refuses a runaway file before reading it.
constexpr std::size_t kMaxResourceBytes = 16 * 1024 * 1024;

}  // namespace

KnowledgeMap::KnowledgeMap(const std::vector<KnowledgeEntry>& entries) {
  for (const KnowledgeEntry& entry : entries) entries_.emplace(entry.processName, entry);
}

KnowledgeMap KnowledgeMap::shipped() {
  std::filesystem::path path;
  try {
    path = ResourceBundle::module().url(kResourceName);
  } catch (const ResourceBundle::NotFound& error) {
    throw KnowledgeMapError(KnowledgeMapError::Kind::fileNotFound, error.what());
  }
  return load(path);
}

KnowledgeMap KnowledgeMap::load(const std::filesystem::path& path) {
  std::string text;
  try {
    text = readFile(path, kMaxResourceBytes);
  } catch (const FileReadError& error) {
    auto kind = error.kind == FileReadFailure::notFound ? KnowledgeMapError::Kind::fileNotFound
                                                         : KnowledgeMapError::Kind::readFailed;
    throw KnowledgeMapError(kind, error.what());
  }
  // Entries go into the map as they are read (the first of a name stays), so no element is held twice.
  KnowledgeMap map;
  try {
    const Json document = json::parse(text, json::StreamedArray{}, [&](Json&& item) {
      KnowledgeEntry entry = KnowledgeEntry::fromJson(item);
      map.entries_.try_emplace(entry.processName, std::move(entry));
    });
    if (!document.is_array()) throw JsonError("the knowledge map is not a JSON array");
  } catch (const JsonError& error) {
    throw KnowledgeMapError(KnowledgeMapError::Kind::decodingFailed, error.what());
  }
  return map;
}

std::optional<KnowledgeEntry> KnowledgeMap::entry(const ProcessIdentity& identity) const {
  if (auto found = entry(identity.executableName)) return found;
  // A bundle id names the app only through its leaf once a release channel was split off; without a channel the
  // leaf is too often a generic word to look up.
  if (!identity.releaseChannel()) return std::nullopt;
  std::optional<std::string> leaf = identity.canonicalBundleLeaf();
  if (!leaf) return std::nullopt;
  for (const auto& [name, stored] : entries_) {
    if (unicode::equalsIgnoringCase(name, *leaf)) return stored;
  }
  return std::nullopt;
}

std::optional<KnowledgeEntry> KnowledgeMap::entry(std::string_view processName) const {
  auto found = entries_.find(std::string(processName));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::vector<KnowledgeEntry> KnowledgeMap::allEntries() const {
  std::vector<KnowledgeEntry> sorted;
  sorted.reserve(entries_.size());
  for (const auto& [name, stored] : entries_) sorted.push_back(stored);
  return sorted;
}

KnowledgeMap KnowledgeMap::merging(const std::vector<KnowledgeEntry>& pulled) const {
  KnowledgeMap merged = *this;
  for (const KnowledgeEntry& entry : pulled) merged.entries_.insert_or_assign(entry.processName, entry);
  return merged;
}

}  // namespace quelvaris
