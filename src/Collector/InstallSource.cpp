/*
 * Maps each InstallSource to its text value, phrase and optional hint through one table, and
 * classifies executable paths by ordered prefix and substring rules.
 */
#include "Collector/InstallSource.h"

#include <array>
#include <initializer_list>

namespace quelvaris::install_source {
namespace {

struct Row {
  InstallSource source;
  std::string_view rawValue;
  std::string_view phrase;
  std::string_view hint;  // empty: none
};

// Rows must stay in the enum's declaration order: row() indexes the table by the enumerator's
// value.
constexpr std::array<Row, 8> kRows{{
    {InstallSource::appleSystem, "apple_system", "part of macOS", ""},
    {InstallSource::homebrew, "homebrew", "installed via Homebrew",
     "If it's a Homebrew service, stop it with `brew services stop <formula>` rather than killing it."},
    {InstallSource::macports, "macports", "installed via MacPorts",
     "If managed by MacPorts, use `sudo port unload <name>` rather than killing it."},
    {InstallSource::userApplication, "user_application", "a regular Mac app", ""},
    {InstallSource::docker, "docker", "running under Docker",
     "Stop the specific container with `docker stop <name>` rather than quitting Docker."},
    {InstallSource::npm, "npm", "installed via npm", ""},
    {InstallSource::python, "python", "a Python package", ""},
    {InstallSource::other, "other", "of unknown origin", ""},
}};

const Row& row(InstallSource source) { return kRows[static_cast<std::size_t>(source)]; }

bool startsWithAny(std::string_view path, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

bool containsAny(std::string_view path, std::initializer_list<std::string_view> fragments) {
  for (auto fragment : fragments) {
    if (path.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view rawValue(InstallSource source) { return row(source).rawValue; }

// A linear scan of the table; an unknown text gives nullopt.
std::optional<InstallSource> fromRawValue(std::string_view text) {
  for (const auto& r : kRows) {
    if (r.rawValue == text) return r.source;
  }
  return std::nullopt;
}

std::string_view phrase(InstallSource source) { return row(source).phrase; }

std::optional<std::string_view> lifecycleHint(InstallSource source) {
  const auto hint = row(source).hint;
  if (hint.empty()) return std::nullopt;
  return hint;
}

InstallSource classify(std::string_view path) {
  // An empty path matches no rule and is other.
  if (path.empty()) return InstallSource::other;
  // Order decides: /usr/bin/ and /bin/ are tested only after every other rule, so /bin/env/.venv/x
  // is python, not appleSystem.
  if (startsWithAny(path, {"/System/", "/usr/libexec/", "/usr/sbin/", "/sbin/", "/Library/Apple/"}))
    return InstallSource::appleSystem;
  if (path.starts_with("/opt/homebrew/")) return InstallSource::homebrew;
  // Cellar fragments match anywhere in the path, so a prefix other than /opt/homebrew/ still
  // counts as homebrew.
  if (containsAny(path, {"/homebrew/Cellar/", "/usr/local/Cellar/"}) || path.starts_with("/usr/local/opt/"))
    return InstallSource::homebrew;
  if (path.starts_with("/opt/local/")) return InstallSource::macports;
  if (containsAny(path, {"/Docker.app/", "/.docker/"})) return InstallSource::docker;
  // E.g. /Applications/X/node_modules/y is npm, not userApplication, because this rule comes
  // first.
  if (containsAny(path, {"/node_modules/"})) return InstallSource::npm;
  if (containsAny(path, {"/site-packages/", "/.venv/", "/virtualenvs/", "/Python.framework/"}))
    return InstallSource::python;
  // Any /Applications/ component qualifies, not only the top-level folder, e.g.
  // /Users/u/Applications/A.app/x.
  if (containsAny(path, {"/Applications/"})) return InstallSource::userApplication;
  if (startsWithAny(path, {"/usr/bin/", "/bin/"})) return InstallSource::appleSystem;
  // Anything no rule matches, e.g. /usr/local/bin/x, is other.
  return InstallSource::other;
}

}  // namespace quelvaris::install_source
