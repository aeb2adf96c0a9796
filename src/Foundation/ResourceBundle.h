#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace quelvaris {

// The core library's resource bundle: the folder "QuelvarisCore_QuelvarisCore.bundle" that ships the library's data
// files beside the program that links it.
class ResourceBundle {
 public:
  static constexpr const char* kBundleName = "QuelvarisCore_QuelvarisCore.bundle";

  class NotFound : public std::runtime_error {
   public:
    NotFound() : std::runtime_error("unable to find bundle named QuelvarisCore_QuelvarisCore") {}
  };

  // The bundle, looked up on the first call and held for the life of the process; concurrent first callers share
  // one lookup. Throws NotFound, every time, when the first lookup found nothing.
  static const ResourceBundle& module();

  // The first of `candidates` (folders, tried in order; empty paths skipped) that holds the bundle folder.
  // Throws NotFound when none does.
  static ResourceBundle find(const std::vector<std::filesystem::path>& candidates);

  // The folders `module()` tries, in order: the program's resource folder (<program folder>/../share/quelvaris),
  // the folder of the binary holding this library's code, and the program's own folder.
  static std::vector<std::filesystem::path> defaultCandidates();

  const std::filesystem::path& path() const { return path_; }
  // The path of a resource file inside the bundle (not checked for existence).
  std::filesystem::path url(const std::string& name) const { return path_ / name; }

 private:
  explicit ResourceBundle(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace quelvaris
