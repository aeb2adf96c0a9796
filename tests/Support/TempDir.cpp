/*
 * Makes and removes scratch folders with mkdtemp, lists files kept aside as unreadable, and gives
 * the fixture and build folders fixed at compile time.
 */
#include "Support/TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quelvaris::testing {

namespace {

std::filesystem::path temporaryParent() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(temporaryParent()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "quelvaris-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards pattern holds the
  // created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are swallowed through the error_code, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::filesystem::path> unreadableCopies(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) copies.push_back(entry.path());
  }
  // directory_iterator gives no order, so sorting keeps the results stable.
  std::sort(copies.begin(), copies.end());
  return copies;
}

std::filesystem::path fixturesDir() { return QUELVARIS_FIXTURES_DIR; }
std::filesystem::path binDir() { return QUELVARIS_BIN_DIR; }

}  // namespace quelvaris::testing
