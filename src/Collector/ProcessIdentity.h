#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Collector/InstallSource.h"
#include "Foundation/JsonFwd.h"
#include "Foundation/JsonWriter.h"

namespace quelvaris {

// Which process a sample belongs to. `pid` and `startAbsTime` tell a process apart from a later one that reuses
// the id; equality and hashing cover all seven fields.
struct ProcessIdentity {
  std::int32_t pid = 0;
  // Start time in machine-clock ticks.
  std::uint64_t startAbsTime = 0;
  // The kernel's short name, or the executable path's last component when that is empty.
  std::string executableName;
  std::optional<std::string> bundleID;
  std::optional<std::string> appVersion;
  InstallSource installSource = InstallSource::other;
  bool ownerIsRoot = false;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;

  // Derived from `bundleID` by splitting off a trailing release-channel token (Beta, Nightly, ...).
  // The channel, with the token's canonical capitalisation; nullopt when there is none.
  std::optional<std::string> releaseChannel() const;
  // The bundle id without its channel; nullopt only when there is no bundle id.
  std::optional<std::string> canonicalBundleID() const;
  // The last non-empty dot-separated piece of the canonical id; nullopt when there is none.
  std::optional<std::string> canonicalBundleLeaf() const;

  // Writes the JSON form: keys in field order; absent texts are left out. Throws JsonError when a text is not
  // valid UTF-8.
  void writeJson(JsonWriter& writer) const;
  // Strict reading: "pid", "startAbsTime", "executableName" required; "installSource" missing or null = other,
  // any unknown string fails; "ownerIsRoot" missing or null = false. Throws JsonError.
  static ProcessIdentity fromJson(const Json& json);
};

}  // namespace quelvaris

template <>
struct std::hash<quelvaris::ProcessIdentity> {
  std::size_t operator()(const quelvaris::ProcessIdentity& identity) const noexcept;
};
