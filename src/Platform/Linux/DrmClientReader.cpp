/*
 * Finds GPU clients by walking each process's descriptors under the root's proc folder. read drops
 * remembered state for processes that have gone, then calls refresh for each pid. refresh merges a
 * sorted list of the current descriptor numbers with the remembered list, reading symlinks only
 * where needed. Every descriptor that points into /dev/dri has its fdinfo read into buffer_ and
 * handed to parseFdinfo. processes_, numbers_ and buffer_ persist across calls and are reused
 * instead of reallocated.
 */
#include "Platform/Linux/DrmClientReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "Platform/Linux/ProcFS.h"
#include "Platform/Linux/ProcText.h"

namespace quelvaris {

namespace {

constexpr std::string_view kDrmPrefix = "/dev/dri/";
constexpr std::string_view kEnginePrefix = "drm-engine-";
// "drm-engine-capacity-<name>" counts engines of a kind; it is not a time.
constexpr std::string_view kCapacityPrefix = "drm-engine-capacity-";

// Only a whole non-negative decimal passes, so ".", ".." and names with trailing characters are
// skipped; an empty name fails in from_chars.
std::optional<int> numberFromName(const char* name) {
  int value = 0;
  const char* end = name + std::strlen(name);
  auto [stop, error] = std::from_chars(name, end, value);
  if (error != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

// Strips spaces and tabs in front and leaves the trailing side to proc_text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return proc_text::trimTrailing(text);
}

}  // namespace

DrmClientReader::DrmClientReader(const std::filesystem::path& root, const Clock& clock, RescanInterval rescan)
    : root_(root), clock_(clock), rescan_(rescan) {}

bool DrmClientReader::hasDrmDevices() const {
  DIR* dir = ::opendir((root_ / "dev" / "dri").c_str());
  if (!dir) return false;
  bool any = false;
  while (dirent* entry = ::readdir(dir)) {
    // Any entry besides "." and ".." counts as a device; a missing or unreadable folder counts as
    // none.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  return any;
}

std::optional<DrmClient> DrmClientReader::parseFdinfo(std::int32_t pid, std::string_view fdinfo) {
  DrmClient client;
  client.pid = pid;
  client.engineNanoseconds = 0;
  bool hasClientId = false;
  bool malformed = false;
  std::string driver;
  std::size_t lineStart = 0;
  // Splits on '\n' and still takes a last line without a newline; keys are not trimmed, so a key
  // must start at the line's first character.
  while (lineStart < fdinfo.size()) {
    std::size_t lineEnd = fdinfo.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = fdinfo.size();
    std::string_view line = fdinfo.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (key == "drm-client-id") {
      std::string_view rest;
      auto id = proc_text::parseUnsigned(value, &rest);
      // A client id with trailing text rejects the whole fdinfo; a later valid id line overwrites
      // an earlier one.
      if (!id || !rest.empty()) return std::nullopt;
      client.clientId = *id;
      hasClientId = true;
    } else if (key == "drm-pdev") {
      client.device.assign(value);
    } else if (key == "drm-driver") {
      driver.assign(value);
    } else if (key.starts_with(kEnginePrefix) && !key.starts_with(kCapacityPrefix)) {
      std::string_view unit;
      auto nanoseconds = proc_text::parseUnsigned(value, &unit);
      std::uint64_t sum = 0;
      // The running sum starts at 0 and overflow is checked on every add. Once a line is bad,
      // later lines are still parsed but their sums are no longer stored, and the value is cleared
      // at the end.
      if (!nanoseconds || trim(unit) != "ns" || __builtin_add_overflow(*client.engineNanoseconds, *nanoseconds, &sum)) {
        malformed = true;
      } else if (!malformed) {
        client.engineNanoseconds = sum;
      }
    }
  }
  if (!hasClientId) return std::nullopt;
  // The pdev is preferred whatever the line order, and the driver name is used only when no pdev
  // line came.
  if (client.device.empty()) client.device = driver;
  if (malformed) client.engineNanoseconds.reset();
  return client;
}

const std::vector<DrmClientReader::Descriptor>& DrmClientReader::refresh(ProcFS& procfs, std::int32_t pid, Date now) {
  // A new pid gets a default entry; a start time that differs from the remembered one discards
  // every known descriptor and the last full-read time.
  Process& process = processes_[pid];
  std::optional<std::uint64_t> start = procfs.startAbsTime(pid);
  if (start != process.startAbsTime) process = Process{start, std::nullopt, {}};
  const bool full = rescan_.due(process.fullReadAt, now);
  if (full) process.fullReadAt = now;
  std::vector<Descriptor>& known = process.descriptors;
  char path[32];
  // An int32 needs at most 11 characters with its sign, and "/fd" plus the terminator adds 4, well
  // within 32.
  auto [end, error] = std::to_chars(path, path + 11, pid);
  (void)error;
  std::strcpy(end, "/fd");
  int fdDir = ::openat(procfs.procFd(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fdDir >= 0 ? ::fdopendir(fdDir) : nullptr;
  if (!dir) {
    // fdopendir does not take the descriptor when it fails, so it is closed here; the cached list
    // is emptied so that nothing stale is returned.
    if (fdDir >= 0) ::close(fdDir);
    known.clear();
    return known;
  }
  numbers_.clear();
  while (dirent* entry = ::readdir(dir)) {
    if (auto number = numberFromName(entry->d_name)) numbers_.push_back(*number);
  }
  // Sorted so that the merge below can walk the numbers and the remembered list, which is built in
  // the same order, together.
  std::sort(numbers_.begin(), numbers_.end());
  // Between full reads, keep what is known of descriptors that are still open and read the links of new ones only.
  std::vector<Descriptor> updated;
  updated.reserve(numbers_.size());
  auto old = known.begin();
  char target[64];
  for (int number : numbers_) {
    while (old != known.end() && old->number < number) ++old;
    if (!full && old != known.end() && old->number == number) {
      updated.push_back(*old);
      continue;
    }
    char name[16];
    auto [nameEnd, nameError] = std::to_chars(name, name + 15, number);
    (void)nameError;
    *nameEnd = '\0';
    // readlinkat does not terminate the buffer, so only `length` bytes are used; a longer target
    // is cut to 64 bytes but still shows the /dev/dri/ prefix. A failed read counts as not a GPU
    // descriptor until the next full read.
    ssize_t length = ::readlinkat(::dirfd(dir), name, target, sizeof target);
    bool isDrm = length > 0 && std::string_view(target, static_cast<std::size_t>(length)).starts_with(kDrmPrefix);
    updated.push_back(Descriptor{number, isDrm});
  }
  ::closedir(dir);
  known = std::move(updated);
  return known;
}

std::vector<DrmClient> DrmClientReader::read() {
  std::vector<DrmClient> clients;
  // With no DRM devices, or no process list, all remembered processes are forgotten and nothing is
  // returned.
  if (!hasDrmDevices()) {
    processes_.clear();
    return clients;
  }
  ProcFS procfs(root_);
  auto pids = procfs.listPIDs();
  if (!pids) {
    processes_.clear();
    return clients;
  }
  std::vector<std::int32_t> live = *pids;
  // A sorted copy serves the binary search, while the output still follows the original
  // process-list order.
  std::sort(live.begin(), live.end());
  std::erase_if(processes_,
                [&](const auto& entry) { return !std::binary_search(live.begin(), live.end(), entry.first); });
  const Date now = clock_.now();
  // Holds the pid, "/fdinfo/", the descriptor number and a terminator: at most 11 + 8 + 11 + 1 =
  // 31 characters.
  char path[48];
  for (std::int32_t pid : *pids) {
    for (const Descriptor& descriptor : refresh(procfs, pid, now)) {
      if (!descriptor.isDrm) continue;
      auto [end, error] = std::to_chars(path, path + 11, pid);
      (void)error;
      std::strcpy(end, "/fdinfo/");
      end += std::strlen("/fdinfo/");
      auto [numberEnd, numberError] = std::to_chars(end, end + 11, descriptor.number);
      (void)numberError;
      *numberEnd = '\0';
      // A descriptor that closed since the listing, or whose fdinfo cannot be read, is skipped.
      if (!proc_text::readFileAt(procfs.procFd(), path, buffer_)) continue;
      if (auto client = parseFdinfo(pid, buffer_)) clients.push_back(std::move(*client));
    }
  }
  return clients;
}

}  // namespace quelvaris
