#include "Detection/WidgetCommand.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Foundation/Base64.h"
#include "Foundation/Clock.h"
#include "Foundation/Crypto.h"
#include "Foundation/DoubleText.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Foundation/UUID.h"

namespace quelvaris {
namespace {

constexpr std::array<std::string_view, 5> kActionValues{"acknowledge", "snoozeCondition", "snoozeAll", "runScan",
                                                        "setMonitoring"};

// Holds an exclusive flock on "<queue>.lock" for its lifetime. When the lock file cannot be opened (its folder is
// missing, say) it holds nothing, and the caller goes on unlocked: that is the behaviour without coordination.
class QueueLock {
 public:
  explicit QueueLock(const std::filesystem::path& queue) {
    auto lockPath = queue;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) break;
    }
  }
  ~QueueLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  int fd_ = -1;
};

// The queue's commands, or nullopt when the file is missing, unreadable or does not decode as a whole.
std::optional<std::vector<WidgetCommand>> readQueue(const std::filesystem::path& location, Date readingTime) {
  try {
    // Decoded as read: the first bad command ends the reading, and no element is held twice.
    std::vector<WidgetCommand> commands;
    const Json document =
        json::parse(readFile(location, WidgetCommand::kMaxFileBytes), json::StreamedArray{},
                    [&](Json&& entry) { commands.push_back(WidgetCommand::fromJson(entry, readingTime)); });
    if (!document.is_array()) return std::nullopt;
    return commands;
  } catch (const FileReadError&) {
    return std::nullopt;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string_view WidgetCommand::rawValue(Action action) { return kActionValues[static_cast<std::size_t>(action)]; }

std::optional<WidgetCommand::Action> WidgetCommand::actionFromRawValue(std::string_view text) {
  for (auto action : allActions) {
    if (rawValue(action) == text) return action;
  }
  return std::nullopt;
}

std::filesystem::path WidgetCommand::fileURL(const std::filesystem::path& container) { return container / fileName; }

OrderedJson WidgetCommand::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["action"] = rawValue(action);
  if (conditionKey) json["conditionKey"] = *conditionKey;
  if (snoozeSeconds) json["snoozeSeconds"] = json::finite(*snoozeSeconds, "snoozeSeconds");
  if (monitoringEnabled) json["monitoringEnabled"] = *monitoringEnabled;
  json["issuedAt"] = json::finite(issuedAt.secondsSinceReferenceDate, "issuedAt");
  json["nonce"] = nonce;
  if (mac) json["mac"] = *mac;
  return json;
}

WidgetCommand WidgetCommand::fromJson(const Json& json, Date readingTime) {
  WidgetCommand command;
  const auto actionText = json::required<std::string>(json, "action");
  const auto action = actionFromRawValue(actionText);
  if (!action) throw JsonError("action: unknown value \"" + actionText + "\"");
  command.action = *action;
  command.conditionKey = json::optional<std::string>(json, "conditionKey");
  command.snoozeSeconds = json::optionalFinite(json, "snoozeSeconds");
  command.monitoringEnabled = json::optional<bool>(json, "monitoringEnabled");
  command.issuedAt = Date{json::optionalFinite(json, "issuedAt").value_or(readingTime.secondsSinceReferenceDate)};
  command.nonce = json::optional<std::string>(json, "nonce").value_or("");
  command.mac = json::optional<std::string>(json, "mac");
  return command;
}

void WidgetCommand::enqueue(const WidgetCommand& command, const std::filesystem::path& location) {
  try {
    enqueueOrThrow(command, location);
  } catch (const std::exception&) {
    // The widget never sees a failure; the queue stays as it was.
  }
}

void WidgetCommand::enqueueOrThrow(const WidgetCommand& command, const std::filesystem::path& location) {
  try {
    // The folder must exist before the lock file can be made in it.
    createPrivateFolders(location.parent_path());
  } catch (const std::system_error&) {
    // The write below fails the same way, naming the queue.
  }
  QueueLock lock(location);
  const Date now = SystemClock::shared().now();
  const auto queue = readQueue(location, now);
  auto commands = queue.value_or(std::vector<WidgetCommand>{});
  commands.push_back(command);
  OrderedJson document = OrderedJson::array();
  for (const auto& queued : commands) document.push_back(queued.toJson());
  const std::string text = json::dump(document);
  // A queue that is there but does not decode is kept aside rather than destroyed by the write (a missing queue
  // has nothing to keep).
  if (!queue) keepUnreadableBeforeReplacing(location, now);
  writeFileAtomically(location, text, 0600);
}

std::vector<WidgetCommand> WidgetCommand::drain(const std::filesystem::path& location, Date now) {
  std::optional<std::vector<WidgetCommand>> commands;
  {
    QueueLock lock(location);
    commands = readQueue(location, now);
    if (!commands) return {};
    ::unlink(location.c_str());
  }
  std::vector<WidgetCommand> recent;
  std::copy_if(commands->begin(), commands->end(), std::back_inserter(recent), [now](const WidgetCommand& command) {
    return now.timeIntervalSince(command.issuedAt) < drainWindowSeconds;
  });
  return recent;
}

double WidgetCommand::clampedSnoozeSeconds(double defaultSeconds) const {
  const double seconds = snoozeSeconds.value_or(defaultSeconds);
  if (!(seconds >= 0)) return 0;
  return std::min(seconds, maxSnoozeSeconds);
}

std::string WidgetCommand::canonicalSigningString() const {
  const std::array<std::string, 6> parts{
      std::string(rawValue(action)),
      conditionKey.value_or(""),
      snoozeSeconds ? doubleText(*snoozeSeconds) : "",
      monitoringEnabled ? (*monitoringEnabled ? "true" : "false") : "",
      doubleText(issuedAt.secondsSinceReferenceDate),
      nonce,
  };
  try {
    return json::dump(OrderedJson(parts));
  } catch (const JsonError&) {
    // Text that is not UTF-8 has no JSON form; signer and checker both fall back to the unit-separated join.
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) joined += '\x1F';
      joined += parts[i];
    }
    return joined;
  }
}

WidgetCommand WidgetCommand::signedWith(std::string_view key) const {
  WidgetCommand copy = *this;
  copy.nonce = UUID::random().uuidString();
  copy.mac = base64Encode(crypto::bytes(crypto::hmacSha256(key, copy.canonicalSigningString())));
  return copy;
}

bool WidgetCommand::isAuthentic(std::string_view key) const {
  if (!mac) return false;
  const auto tag = base64Decode(*mac);
  if (!tag || tag->size() != 32) return false;
  return crypto::constantTimeEqual(crypto::bytes(crypto::hmacSha256(key, canonicalSigningString())), *tag);
}

}  // namespace quelvaris
