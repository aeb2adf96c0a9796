/*
 * Builds the anonymised signature payload of an anomaly and its request body, and reads the
 * machine description the payload carries. compose fills the process and anomaly parts from the
 * anomaly, and takes the environment from the caller or from osVersion and hardwareClass. encode
 * passes the payload's JSON through sortedJsonBody.
 */
#include "Escalation/SignatureComposer.h"

#include <sys/utsname.h>
#include <utf8proc.h>

#include <cmath>

#include "Escalation/SortedJsonBody.h"
#include "Foundation/AsciiCharacter.h"
#include "Foundation/FileIO.h"
#include "Foundation/ISO8601.h"
#include "Foundation/Json.h"
#include "Foundation/NumberText.h"
#include "Foundation/Unicode.h"

namespace quelvaris::SignatureComposer {
namespace {

// A model name is a short line; anything longer is not one.
constexpr std::size_t kMaxModelBytes = 4096;

// A read failure yields nullopt, so the caller tries the next source; so does a file that is empty
// after the NUL cut and trimming.
std::optional<std::string> modelText(const std::filesystem::path& file) {
  std::string text;
  try {
    text = readFile(file, kMaxModelBytes);
  } catch (const FileReadError&) {
    return std::nullopt;
  }
  // find returns npos when there is no NUL, and substr(0, npos) keeps the whole text.
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && isAsciiSpace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string lowercased(std::string_view text) {
  // After the repair utf8proc_iterate sees only valid sequences, so each step consumes the byte
  // count of one character.
  const std::string valid = unicode::repairUtf8(text);
  std::string result;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(valid.size());
  while (remaining > 0) {
    utf8proc_int32_t codepoint = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codepoint);
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(codepoint), encoded);
    result.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    bytes += length;
    remaining -= length;
  }
  return result;
}

std::int64_t wholeSeconds(double window) {
  const std::optional<std::int64_t> whole = truncatedToInt64(window);
  if (!whole) throw JsonError("window_seconds: the anomaly's window has no 64-bit integer form");
  return *whole;
}

std::string hourOf(Date detectedAt) {
  // Rounds down to the start of the UTC hour, so only the hour of detection is sent: 7265.5 s
  // gives floor(2.018) * 3600 = 7200 s.
  return iso8601::string(Date::fromUnixSeconds(std::floor(detectedAt.unixSeconds() / 3600) * 3600));
}

}  // namespace

AnomalySignaturePayload compose(const Anomaly& anomaly) { return compose(anomaly, {osVersion(), hardwareClass()}); }

AnomalySignaturePayload compose(const Anomaly& anomaly, const AnomalySignaturePayload::Environment& environment) {
  const ProcessIdentity& identity = anomaly.identity;
  AnomalySignaturePayload payload;
  // A process with a bundle id is reported as an app, one without as a system daemon.
  payload.process = {identity.bundleID ? "app" : "system_daemon", identity.executableName, identity.bundleID,
                     identity.appVersion, std::string(install_source::rawValue(identity.installSource))};
  payload.anomaly = {std::string(Anomaly::rawValue(anomaly.kind)), wholeSeconds(anomaly.windowSeconds),
                     anomaly.magnitudeCurve, anomaly.baselineValue};
  payload.environment = environment;
  payload.observedAt = hourOf(anomaly.detectedAt);
  return payload;
}

std::string encode(const AnomalySignaturePayload& payload) { return sortedJsonBody(payload.toJson()); }

std::string hardwareClass(const std::filesystem::path& root) {
  auto model = modelText(root / "sys/class/dmi/id/product_name");
  if (!model) model = modelText(root / "proc/device-tree/model");
  return model ? lowercased(*model) : "unknown";
}

std::string osVersion(std::string_view release) {
  // Reads the leading ASCII digits off `release` and consumes them, so the second call continues
  // after the dot.
  auto number = [&release]() {
    std::string digits;
    while (!release.empty() && release.front() >= '0' && release.front() <= '9') {
      digits += release.front();
      release.remove_prefix(1);
    }
    // Leading zeros and absurd lengths are dropped the way an integer reading would.
    try {
      // stoull throws on an overlong digit run, which becomes "0"; "007" becomes "7".
      return digits.empty() ? std::string("0") : std::to_string(std::stoull(digits));
    } catch (const std::exception&) {
      return std::string("0");
    }
  };
  const std::string major = number();
  if (!release.empty() && release.front() == '.') {
    release.remove_prefix(1);
  } else {
    // With no dot after the major part the rest is cleared, so the minor part reads as 0: "6"
    // gives "6.0".
    release = {};
  }
  return major + "." + number();
}

std::string osVersion() {
  utsname names{};
  if (::uname(&names) != 0) return "0.0";
  return osVersion(names.release);
}

}  // namespace quelvaris::SignatureComposer
