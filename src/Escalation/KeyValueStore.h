#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"

namespace quelvaris {

// Small per-user settings keyed by text (the user-defaults store of the attestation service). Values are JSON:
// texts, booleans, and dates as numbers of seconds since 2001. Implementations are safe to use from any thread;
// writes never fail from the caller's point of view.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  // The value under `key`, or nullopt when there is none.
  virtual std::optional<Json> value(std::string_view key) const = 0;
  // Stores `value` under `key`; nullopt removes the key.
  virtual void setValue(std::string_view key, std::optional<Json> value) = 0;

  // The value under `key` when it is of that type; any other value counts as absent.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<Date> date(std::string_view key) const;

  void setString(std::string_view key, std::string text) { setValue(key, Json(std::move(text))); }
  void setBoolean(std::string_view key, bool flag) { setValue(key, Json(flag)); }
  // Refuses nothing: a non-finite date is stored as no value.
  void setDate(std::string_view key, Date date);
  void remove(std::string_view key) { setValue(key, std::nullopt); }
};

// Keeps the values in memory only; for tests.
class InMemoryKeyValueStore final : public KeyValueStore {
 public:
  std::optional<Json> value(std::string_view key) const override;
  void setValue(std::string_view key, std::optional<Json> value) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Json, std::less<>> values_;
};

// Keeps the values in one JSON object file, private to the user (0600 in a 0700 folder). The file is read once
// when the store is made (a missing or unreadable file gives an empty store) and rewritten whole and atomically
// after every change; setValue() keeps a change whose write failed in memory for the life of the object, and the
// next change writes it too. A value that has no JSON text (text that is not UTF-8) never enters memory, so it
// cannot make later writes fail. A file that exists but does not read as a JSON object is kept aside (see
// keepUnreadableCopy) just before the store's first write; while no copy of it can be made, every write fails and
// the file stays as it is.
class JsonFileKeyValueStore final : public KeyValueStore {
 public:
  explicit JsonFileKeyValueStore(std::filesystem::path path = defaultPath());

  // ${XDG_CONFIG_HOME:-$HOME/.config}/quelvaris/defaults.json; relative to the working folder when neither
  // variable holds an absolute path.
  static std::filesystem::path defaultPath();

  std::optional<Json> value(std::string_view key) const override;
  void setValue(std::string_view key, std::optional<Json> value) override;
  // setValue() for a caller that must know whether the file now holds the change. Throws when it does not: a
  // std::system_error or std::runtime_error naming the file when it could not be written (the latter when the file
  // there could not be read and no copy of it can be kept), a JsonError for text that is not UTF-8. The change
  // then stays out of memory too, so the store holds what its file holds.
  void setValueOrThrow(std::string_view key, std::optional<Json> value);

 private:
  // The values with `key` set to `value` (removed when nullopt); the store's own are unchanged.
  Json changed(std::string_view key, std::optional<Json> value) const;
  // Writes `text` as the file, first keeping aside an unreadable file there. Throws as setValueOrThrow() does.
  void save(std::string_view text);

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  UnreadableStoreFile unreadableFile_;
};

}  // namespace quelvaris
