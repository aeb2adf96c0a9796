/*
 * Derives a bundle id's release channel and its channel-free form, converts identities to and from
 * JSON, and hashes them. channelSplit is the one parser behind releaseChannel, canonicalBundleID
 * and canonicalBundleLeaf. It cuts the id into non-empty dot pieces and looks for a channel token
 * either as the last piece or after the last dash of the last piece. Each accessor parses bundleID
 * again on every call. The hash mixes every field, in declaration order, through combine.
 */
#include "Collector/ProcessIdentity.h"

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "Foundation/Json.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

// Matched case-insensitively; callers get back the table's spelling, so "beta" yields "Beta".
constexpr std::array<std::string_view, 10> kReleaseChannels{
    "Preview", "Nightly", "Beta", "Alpha", "Canary", "Dev", "Debug", "RC", "Insiders", "EAP"};

std::optional<std::string> channelToken(std::string_view candidate) {
  for (auto token : kReleaseChannels) {
    if (unicode::equalsIgnoringCase(candidate, token)) return std::string(token);
  }
  return std::nullopt;
}

// Splits on '.' and drops empty pieces: "com..app." gives ["com", "app"], and an empty or all-dot
// text gives none.
std::vector<std::string> nonEmptyPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto dot = text.find('.', start);
    const auto end = dot == std::string_view::npos ? text.size() : dot;
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '.';
    text += pieces[i];
  }
  return text;
}

struct ChannelSplit {
  std::string canonicalID;
  std::optional<std::string> channel;
};

// A whole last piece counts as a channel only when there are at least two pieces, so a bare "Beta"
// stays an id. "com.example.App.Beta" gives "com.example.App" and "Beta", and
// "com.example.app-nightly" gives "com.example.app" and "Nightly". When a channel is found, the id
// is rebuilt from the non-empty pieces, which drops doubled dots; when none is found, the original
// text comes back untouched.
std::optional<ChannelSplit> channelSplit(const std::optional<std::string>& bundleID) {
  if (!bundleID) return std::nullopt;
  auto pieces = nonEmptyPieces(*bundleID);
  if (pieces.empty()) return ChannelSplit{*bundleID, std::nullopt};
  if (pieces.size() >= 2) {
    if (auto token = channelToken(pieces.back())) return ChannelSplit{joined(pieces, pieces.size() - 1), token};
  }
  const auto dash = pieces.back().rfind('-');
  if (dash != std::string::npos) {
    if (auto token = channelToken(std::string_view(pieces.back()).substr(dash + 1))) {
      pieces.back().resize(dash);
      return ChannelSplit{joined(pieces, pieces.size()), token};
    }
  }
  return ChannelSplit{*bundleID, std::nullopt};
}

// Folds one value into the running seed; the order of the calls changes the result.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }


}  // namespace

std::optional<std::string> ProcessIdentity::releaseChannel() const {
  auto split = channelSplit(bundleID);
  return split ? split->channel : std::nullopt;
}

std::optional<std::string> ProcessIdentity::canonicalBundleID() const {
  auto split = channelSplit(bundleID);
  if (!split) return std::nullopt;
  return split->canonicalID;
}

// Takes the last piece after the channel is removed, so "com.example.App.Beta" gives "App".
std::optional<std::string> ProcessIdentity::canonicalBundleLeaf() const {
  auto canonical = canonicalBundleID();
  if (!canonical) return std::nullopt;
  auto pieces = nonEmptyPieces(*canonical);
  if (pieces.empty()) return std::nullopt;
  return pieces.back();
}

void ProcessIdentity::writeJson(JsonWriter& writer) const {
  writer.beginObject();
  writer.key("pid");
  writer.integer(pid);
  writer.key("startAbsTime");
  writer.integer(startAbsTime);
  writer.key("executableName");
  writer.string(executableName);
  if (bundleID) {
    writer.key("bundleID");
    writer.string(*bundleID);
  }
  if (appVersion) {
    writer.key("appVersion");
    writer.string(*appVersion);
  }
  writer.key("installSource");
  writer.string(install_source::rawValue(installSource));
  writer.key("ownerIsRoot");
  writer.boolean(ownerIsRoot);
  writer.endObject();
}

ProcessIdentity ProcessIdentity::fromJson(const Json& json) {
  ProcessIdentity identity;
  identity.pid = json::required<std::int32_t>(json, "pid");
  identity.startAbsTime = json::required<std::uint64_t>(json, "startAbsTime");
  identity.executableName = json::required<std::string>(json, "executableName");
  identity.bundleID = json::optional<std::string>(json, "bundleID");
  identity.appVersion = json::optional<std::string>(json, "appVersion");
  // A present string must name a known install source; only an absent value keeps the default.
  if (auto source = json::optional<std::string>(json, "installSource")) {
    auto parsed = install_source::fromRawValue(*source);
    if (!parsed) throw JsonError("installSource: unknown value \"" + *source + "\"");
    identity.installSource = *parsed;
  }
  identity.ownerIsRoot = json::optional<bool>(json, "ownerIsRoot").value_or(false);
  return identity;
}

}  // namespace quelvaris

std::size_t std::hash<quelvaris::ProcessIdentity>::operator()(const quelvaris::ProcessIdentity& identity) const noexcept {
  using quelvaris::combine;
  std::size_t seed = 0;
  combine(seed, std::hash<std::int32_t>{}(identity.pid));
  combine(seed, std::hash<std::uint64_t>{}(identity.startAbsTime));
  combine(seed, std::hash<std::string>{}(identity.executableName));
  // The presence flag keeps absent and present texts apart, so a bundle id "x" with no app version
  // does not hash like no bundle id with app version "x".
  for (const auto* text : {&identity.bundleID, &identity.appVersion}) {
    combine(seed, text->has_value() ? 1 : 0);
    if (*text) combine(seed, std::hash<std::string>{}(**text));
  }
  combine(seed, static_cast<std::size_t>(identity.installSource));
  combine(seed, identity.ownerIsRoot ? 1 : 0);
  return seed;
}
