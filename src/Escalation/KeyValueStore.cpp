/*
 * Implements the typed accessors on top of value() and setValue(), plus two stores: a
 * mutex-guarded map, and a JSON file store that loads once in its constructor and rewrites the
 * whole file on each change. The file store builds each change on a copy and serialises it before
 * the copy replaces values_, so a failed dump never alters memory. setValue() swallows write
 * errors and keeps the change in memory. setValueOrThrow() commits to memory only after a
 * successful save.
 */
#include "Escalation/KeyValueStore.h"

#include <stdlib.h>

#include <cmath>

#include "Foundation/Clock.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// Far above what a handful of settings ever needs.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = ::getenv(name);
  // Unset, empty or relative values all count as unset, e.g. HOME=relative/dir is ignored.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::string> KeyValueStore::string(std::string_view key) const {
  const auto stored = value(key);
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

std::optional<bool> KeyValueStore::boolean(std::string_view key) const {
  const auto stored = value(key);
  if (!stored || !stored->is_boolean()) return std::nullopt;
  return stored->get<bool>();
}

std::optional<Date> KeyValueStore::date(std::string_view key) const {
  const auto stored = value(key);
  if (!stored || !stored->is_number()) return std::nullopt;
  // Any JSON number counts, integers included, and is read as seconds in a double.
  return Date{stored->get<double>()};
}

void KeyValueStore::setDate(std::string_view key, Date date) {
  if (!std::isfinite(date.secondsSinceReferenceDate)) return remove(key);
  setValue(key, Json(date.secondsSinceReferenceDate));
}

std::optional<Json> InMemoryKeyValueStore::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void InMemoryKeyValueStore::setValue(std::string_view key, std::optional<Json> value) {
  std::lock_guard lock(mutex_);
  if (value) {
    // A second write under the same key replaces the earlier value.
    values_.insert_or_assign(std::string(key), std::move(*value));
  } else if (const auto it = values_.find(key); it != values_.end()) {
    values_.erase(it);
  }
}

JsonFileKeyValueStore::JsonFileKeyValueStore(std::filesystem::path path) : path_(std::move(path)) {
  try {
    // A file that parses but holds an array or a number is treated like an unreadable one.
    Json stored = json::parse(readFile(path_, kMaxFileBytes));
    if (stored.is_object()) {
      values_ = std::move(stored);
    } else {
      unreadableFile_.note();
    }
  } catch (const FileReadError& error) {
    // A missing file is the normal first run and notes nothing. Any other read failure, such as a
    // permission error, is noted so that file is kept aside before the first write.
    if (error.kind != FileReadFailure::notFound) unreadableFile_.note();
  } catch (const JsonError&) {
    unreadableFile_.note();
  }
}

std::filesystem::path JsonFileKeyValueStore::defaultPath() {
  std::optional<std::filesystem::path> folder = absoluteFromEnvironment("XDG_CONFIG_HOME");
  if (!folder) {
    if (auto home = absoluteFromEnvironment("HOME")) folder = *home / ".config";
  }
  // With XDG_CONFIG_HOME unset and HOME=/home/u this gives
  // /home/u/.config/quelvaris/defaults.json.
  return folder.value_or(".config") / "quelvaris" / "defaults.json";
}

std::optional<Json> JsonFileKeyValueStore::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // Dereferencing an object iterator of this JSON type yields the stored value, not the key.
  return *it;
}

Json JsonFileKeyValueStore::changed(std::string_view key, std::optional<Json> value) const {
  // A copy, so values_ stays as it was until the caller assigns the result.
  Json values = values_;
  if (value) {
    values[std::string(key)] = std::move(*value);
  } else {
    // Erasing a key that is not there leaves the copy unchanged.
    values.erase(std::string(key));
  }
  return values;
}

void JsonFileKeyValueStore::save(std::string_view text) {
  // The file's settings are lost to this store, but not to the user: the write below would destroy them.
  unreadableFile_.keepBeforeReplacing(path_, SystemClock::shared().now());
  writeFileAtomically(path_, text, 0600);
}

void JsonFileKeyValueStore::setValue(std::string_view key, std::optional<Json> value) {
  std::lock_guard lock(mutex_);
  Json values = changed(key, std::move(value));
  std::string text;
  try {
    // Serialising is where text that is not UTF-8 fails.
    text = json::dump(values);
  } catch (const JsonError&) {
    // A value that has no JSON text would make every later save fail.
    return;
  }
  // Memory takes the change before the write, so a failed save below still leaves it readable
  // through value().
  values_ = std::move(values);
  try {
    save(text);
  } catch (const std::exception&) {
    // Settings stay in memory; the next change tries the file again.
  }
}

void JsonFileKeyValueStore::setValueOrThrow(std::string_view key, std::optional<Json> value) {
  std::lock_guard lock(mutex_);
  Json values = changed(key, std::move(value));
  // If dump or save throws, the assignment below never runs and values_ keeps matching the file.
  save(json::dump(values));
  values_ = std::move(values);
}

}  // namespace quelvaris
