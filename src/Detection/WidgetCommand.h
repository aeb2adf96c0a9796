#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"

namespace quelvaris {

// A command from the widget to the host (acknowledge, snooze, scan, switch monitoring), and the queue file that
// carries it: the widget signs a command with the shared key, appends it to "commands.json" in the shared container
// and posts SensorStatus::commandNotification; the host drains the file, keeps only recent commands, checks each
// signature with isAuthentic() and claims each nonce in a SeenNonceStore before acting.
//
// enqueue() and drain() hold an exclusive advisory lock on "commands.json.lock" beside the queue, so a command
// appended while a drain runs waits for it and is never deleted unread, and two appends never overwrite each
// other. The queue file itself is always replaced atomically.
struct WidgetCommand {
  enum class Action { acknowledge, snoozeCondition, snoozeAll, runScan, setMonitoring };
  // Every action, in declaration order.
  static constexpr std::array<Action, 5> allActions{Action::acknowledge, Action::snoozeCondition, Action::snoozeAll,
                                                    Action::runScan, Action::setMonitoring};

  // The action's string value ("acknowledge", "snoozeCondition", "snoozeAll", "runScan", "setMonitoring").
  static std::string_view rawValue(Action action);
  // The action whose string value equals `text` exactly, else nullopt.
  static std::optional<Action> actionFromRawValue(std::string_view text);

  // The queue's name inside the shared container.
  static constexpr std::string_view fileName = "commands.json";
  // The longest snooze the host grants.
  static constexpr double maxSnoozeSeconds = 86400;
  // drain() returns only commands issued less than this long before its `now`.
  static constexpr double drainWindowSeconds = 600;
  // The largest queue file read; a larger one counts as undecodable.
  static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

  Action action = Action::runScan;
  // The condition key of the anomaly concerned (acknowledge, snoozeCondition).
  std::optional<std::string> conditionKey;
  // Length of the snooze (snoozeCondition, snoozeAll).
  std::optional<double> snoozeSeconds;
  // The monitoring state asked for (setMonitoring).
  std::optional<bool> monitoringEnabled;
  Date issuedAt;
  // Empty until signed; then an upper-case UUID text.
  std::string nonce;
  // Base64 of the HMAC-SHA256 tag over the canonical signing string; absent on an unsigned command.
  std::optional<std::string> mac;

  friend bool operator==(const WidgetCommand&, const WidgetCommand&) = default;

  // "commands.json" inside `container`.
  static std::filesystem::path fileURL(const std::filesystem::path& container);

  // Appends `command` to the queue at `location`, creating missing folders. A missing queue, or one that cannot be
  // read or decoded, is replaced by a queue holding only this command; the latter is first kept aside (see
  // keepUnreadableBeforeReplacing). Never fails towards the caller: a command that cannot be encoded (a non-finite
  // number, text that is not UTF-8) or written, or that would replace an unreadable queue no copy can be kept of,
  // is dropped and the queue stays as it was.
  static void enqueue(const WidgetCommand& command, const std::filesystem::path& location);
  // enqueue() for a caller that must know whether the command is queued. Throws when it is not, the queue staying
  // as it was: a std::system_error or std::runtime_error naming the queue file when it could not be written (the
  // latter when the queue there could not be read and no copy of it can be kept), a JsonError for a command that
  // cannot be encoded.
  static void enqueueOrThrow(const WidgetCommand& command, const std::filesystem::path& location);

  // Reads and decodes the queue at `location`, deletes it, and returns, in file order, the commands whose age
  // (now - issuedAt) is below drainWindowSeconds; commands dated after `now` are kept. A queue that cannot be read
  // or decoded gives an empty list and stays in place. An entry without "issuedAt" is dated `now`.
  static std::vector<WidgetCommand> drain(const std::filesystem::path& location, Date now);

  // snoozeSeconds, or `defaultSeconds` when absent, clamped into 0...maxSnoozeSeconds (NaN gives 0).
  double clampedSnoozeSeconds(double defaultSeconds) const;

  // A copy with a fresh random nonce and the HMAC-SHA256 (under `key`) of its canonical signing string in `mac`;
  // this command is unchanged.
  WidgetCommand signedWith(std::string_view key) const;

  // True when `mac` is strict Base64 of a 32-byte tag equal (compared in constant time) to the HMAC-SHA256 under
  // `key` of this command's canonical signing string. An unsigned command is never authentic.
  bool isAuthentic(std::string_view key) const;

  // JSON form: "action", "conditionKey", "snoozeSeconds", "monitoringEnabled", "issuedAt", "nonce", "mac", absent
  // values left out. Throws JsonError for a non-finite number.
  OrderedJson toJson() const;
  // "action" required (one of the five values); the other keys may be missing or null ("issuedAt" then reads as
  // `readingTime`, "nonce" as ""). A wrong JSON type or a number too large for a double throws JsonError.
  static WidgetCommand fromJson(const Json& json, Date readingTime);

 private:
  // The signed text: a compact JSON array of six strings (action, conditionKey, snoozeSeconds, monitoringEnabled,
  // issuedAt, nonce; absent values as "", numbers in the double text form), the solidus and non-ASCII text left
  // unescaped.
  std::string canonicalSigningString() const;
};

}  // namespace quelvaris
