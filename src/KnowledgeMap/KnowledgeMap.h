#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Collector/ProcessIdentity.h"
#include "Foundation/Unicode.h"
#include "KnowledgeMap/KnowledgeEntry.h"

namespace quelvaris {

// Why the knowledge-map resource could not be loaded.
class KnowledgeMapError : public std::runtime_error {
 public:
  enum class Kind {
    // The resource file, or the resource bundle holding it, does not exist.
    fileNotFound,
    // The file exists but could not be read.
    readFailed,
    // The file is not a JSON array of well-formed entries.
    decodingFailed,
  };
  KnowledgeMapError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  Kind kind;
};

// The curated list of known processes, keyed by process name. A plain value: copies are independent.
class KnowledgeMap {
 public:
  // The name of the resource in the core resource bundle.
  static constexpr const char* kResourceName = "knowledge-map.json";

  KnowledgeMap() = default;
  // A map of `entries` in list order; when two share a name the first stays and later ones are dropped.
  explicit KnowledgeMap(const std::vector<KnowledgeEntry>& entries);

  // The map shipped in the core resource bundle. Throws KnowledgeMapError: fileNotFound when the bundle or the
  // resource is missing, readFailed when the file cannot be read, decodingFailed when its content is not a JSON
  // array of entries (one bad entry fails the whole resource).
  static KnowledgeMap shipped();
  // The map held in the file at `path`, with the same failures as `shipped()`.
  static KnowledgeMap load(const std::filesystem::path& path);

  // The entry for a process: the one stored under its executable name; otherwise, only when its bundle id carries
  // a release channel, an entry whose name equals the canonical bundle leaf ignoring letter case; otherwise none.
  std::optional<KnowledgeEntry> entry(const ProcessIdentity& identity) const;
  // The entry stored under exactly `processName`, or none.
  std::optional<KnowledgeEntry> entry(std::string_view processName) const;

  std::size_t count() const { return entries_.size(); }
  // Every entry, sorted by process name (Unicode scalars of the canonical form).
  std::vector<KnowledgeEntry> allEntries() const;
  // A new map in which `pulled` entries replace entries of the same name, later pulled entries beating earlier ones.
  KnowledgeMap merging(const std::vector<KnowledgeEntry>& pulled) const;

 private:
  // Names that are canonically equivalent are the same name, as they are everywhere else in the system.
  std::map<std::string, KnowledgeEntry, unicode::CanonicalLess> entries_;
};

}  // namespace quelvaris
