#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quelvaris::testing {

// A fresh private folder under $TMPDIR (or /tmp), or under `parent` when given, removed with everything in it when
// the object goes away. Throws std::system_error when it cannot be made.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The files in `folder` that stores kept aside as unreadable (names holding ".unreadable-"), sorted by name.
std::vector<std::filesystem::path> unreadableCopies(const std::filesystem::path& folder);

// The folder of committed test fixtures (tests/fixtures).
std::filesystem::path fixturesDir();
// The folder holding the built programs and the copied resource bundle.
std::filesystem::path binDir();

}  // namespace quelvaris::testing
