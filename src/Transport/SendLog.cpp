/*
 * Turns send-log entries into JSON and back, and records them. record holds the mutex through both
 * the list append and the file write, so concurrent recordings run one after another, disk work
 * included. all() copies the list under the same mutex.
 */
#include "Transport/SendLog.h"

#include <array>

#include "Foundation/Base64.h"
#include "Foundation/DoubleText.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"

namespace quelvaris {

std::string_view SendLog::Entry::rawValue(Flow flow) {
  switch (flow) {
    case Flow::signature: return "signature";
    case Flow::triage: return "triage";
    case Flow::discovery: return "discovery";
  }
  // Reached only for a value outside the three enumerators, which is then written as "triage".
  return "triage";
}

std::optional<SendLog::Entry::Flow> SendLog::Entry::flowFromRawValue(std::string_view text) {
  for (auto flow : std::array{Flow::signature, Flow::triage, Flow::discovery}) {
    if (rawValue(flow) == text) return flow;
  }
  return std::nullopt;
}

OrderedJson SendLog::Entry::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["id"] = id.uuidString();
  json["flow"] = rawValue(flow);
  // The JSON time counts from the reference date, while fileName uses Unix seconds, so the two
  // numbers for one entry differ.
  json["sentAt"] = json::finite(sentAt.secondsSinceReferenceDate, "sentAt");
  json["payload"] = base64Encode(payload);
  return json;
}

SendLog::Entry SendLog::Entry::fromJson(const Json& json) {
  // A malformed id, an unknown flow or a non-Base64 payload each throw JsonError naming the key.
  auto id = UUID::parse(json::required<std::string>(json, "id"));
  if (!id) throw JsonError("send-log entry: \"id\" is not a UUID");
  auto flow = flowFromRawValue(json::required<std::string>(json, "flow"));
  if (!flow) throw JsonError("send-log entry: unknown \"flow\"");
  Date sentAt{json::required<double>(json, "sentAt")};
  auto payload = base64Decode(json::required<std::string>(json, "payload"));
  if (!payload) throw JsonError("send-log entry: \"payload\" is not Base64");
  return Entry{*id, *flow, sentAt, std::move(*payload)};
}

SendLog::SendLog(std::filesystem::path directory, const Clock& clock)
    : directory_(std::move(directory)), clock_(clock) {}

std::string SendLog::fileName(const Entry& entry) {
  return doubleText(entry.sentAt.unixSeconds()) + "-" + entry.id.uuidString() + ".json";
}

SendLog::Entry SendLog::record(Entry::Flow flow, std::string payload) {
  std::lock_guard lock(mutex_);
  // The UUID and the time are taken under the lock, so the order of entries_ matches the order of
  // record calls.
  Entry entry{UUID::random(), flow, clock_.now(), std::move(payload)};
  // Listed before any file work: a failed write still shows what was about to go out.
  entries_.push_back(entry);
  // The atomic write creates the folder and any missing parents (0700, as the files are private).
  writeFileAtomically(directory_ / fileName(entry), json::dump(entry.toJson()), 0600);
  return entry;
}

std::vector<SendLog::Entry> SendLog::all() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace quelvaris
