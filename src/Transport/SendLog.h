#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/Date.h"
#include "Foundation/JsonFwd.h"
#include "Foundation/UUID.h"

namespace quelvaris {

// The local record of every payload that describes this machine, written before the payload is sent so the user
// can see exactly what left. One JSON file per entry in a folder the host chooses; the log never reads, prunes or
// rewrites those files. Operations run one at a time; share one object between clients (std::shared_ptr).
class SendLog {
 public:
  struct Entry {
    enum class Flow { signature, triage, discovery };

    // "signature", "triage", "discovery".
    static std::string_view rawValue(Flow flow);
    // The flow whose text is exactly `text`, else nullopt.
    static std::optional<Flow> flowFromRawValue(std::string_view text);

    UUID id;
    Flow flow = Flow::triage;
    // The moment of recording, just before the send.
    Date sentAt;
    // The exact request body that is about to be sent.
    std::string payload;

    // {"id": upper-case UUID text, "flow": text, "sentAt": seconds since 2001 with fraction, "payload": Base64}.
    // Throws JsonError when sentAt is not finite.
    OrderedJson toJson() const;
    // All four keys required, with exactly those types; the payload must be strict Base64. Throws JsonError.
    static Entry fromJson(const Json& json);

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // A log with no entries writing into `directory`; touches no file. `clock` must outlive the log.
  explicit SendLog(std::filesystem::path directory, const Clock& clock = SystemClock::shared());

  const std::filesystem::path& directory() const { return directory_; }

  // Records `payload` as a new entry (fresh UUID, the clock's now) and writes it to
  // "<send time in Unix seconds, double text form>-<UUID>.json" in the folder (created with its parents when
  // missing), atomically and readable only by the user. The entry is listed by all() even when writing fails;
  // the failure is thrown (std::system_error from the file system, JsonError from the encoder) and the caller
  // must then not send the payload.
  Entry record(Entry::Flow flow, std::string payload);

  // Every entry this object recorded, in recording order. Nothing is ever loaded from the folder.
  std::vector<Entry> all() const;

  // The file name an entry is written under.
  static std::string fileName(const Entry& entry);

 private:
  const std::filesystem::path directory_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace quelvaris
