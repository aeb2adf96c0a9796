/*
 * Resolves socket inodes to the pids holding them by reading the "socket:[N]" links under each
 * process's fd folder, and keeps three disjoint sets between calls: owners_, ownerless_ and
 * pending_. resolve first sorts each asked inode into known, ownerless, pending or fresh, picks a
 * full walk when the rescan interval allows it or else a targeted walk over pids already known to
 * hold sockets, and then rebuilds all three sets from the asked inodes alone. walk does the
 * reading, opening each fd folder relative to the proc descriptor of a ProcFS made for that walk.
 */
#include "Platform/Linux/SocketOwnerMap.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "Platform/Linux/ProcFS.h"
#include "Platform/Linux/ProcText.h"

namespace quelvaris {

namespace {

constexpr std::string_view kSocketPrefix = "socket:[";

}  // namespace

SocketOwnerMap::SocketOwnerMap(const std::filesystem::path& root, const Clock& clock, RescanInterval rescan)
    : root_(root), clock_(clock), rescan_(rescan) {}

std::unordered_map<std::uint64_t, std::int32_t> SocketOwnerMap::resolve(const std::vector<std::uint64_t>& inodes) {
  bool fresh = false;
  bool waiting = false;
  for (std::uint64_t inode : inodes) {
    // An inode already classified needs no walk. An unknown one sets `fresh`; one still pending
    // sets `waiting`, which alone can start only a full walk, never a targeted one.
    if (inode == 0 || owners_.contains(inode) || ownerless_.contains(inode)) continue;
    (pending_.contains(inode) ? waiting : fresh) = true;
  }
  std::unordered_map<std::uint64_t, std::int32_t> walked;
  bool full = false;
  if (fresh || waiting) {
    const Date now = clock_.now();
    // The full walk is tried only when due. If the process list cannot be read, walk returns
    // false, fullWalkAt_ keeps its old value and the targeted look runs instead when there are
    // fresh inodes.
    if (rescan_.due(fullWalkAt_, now) && walk(nullptr, walked)) {
      fullWalkAt_ = now;
      full = true;
    } else if (fresh) {
      // The distinct pids that hold a known socket, sorted. For example, owners {10→7, 11→7, 12→3}
      // give [3, 7].
      holders_.clear();
      for (const auto& [inode, pid] : owners_) holders_.push_back(pid);
      std::sort(holders_.begin(), holders_.end());
      holders_.erase(std::unique(holders_.begin(), holders_.end()), holders_.end());
      walk(&holders_, walked);
    }
  }
  std::unordered_map<std::uint64_t, std::int32_t> found;
  std::unordered_set<std::uint64_t> ownerless;
  std::unordered_set<std::uint64_t> pending;
  for (std::uint64_t inode : inodes) {
    if (inode == 0) continue;
    // A full walk replaces what was known; a targeted look only adds to it.
    auto owner = walked.find(inode);
    if (owner != walked.end()) {
      found.emplace(inode, owner->second);
    } else if (auto known = owners_.find(inode); !full && known != owners_.end()) {
      found.emplace(inode, known->second);
    } else if (full || ownerless_.contains(inode)) {
      ownerless.insert(inode);
    } else {
      pending.insert(inode);
    }
  }
  // Rebuilding from `found` drops every inode that was not asked for this time.
  owners_ = found;
  ownerless_ = std::move(ownerless);
  pending_ = std::move(pending);
  return found;
}

bool SocketOwnerMap::walk(const std::vector<std::int32_t>* pids,
                          std::unordered_map<std::uint64_t, std::int32_t>& found) {
  ProcFS procfs(root_);
  std::optional<std::vector<std::int32_t>> listed;
  if (!pids) {
    listed = procfs.listPIDs();
    if (!listed) return false;
    pids = &*listed;
  }
  // A pid takes at most 11 characters ("-2147483648"), plus "/fd" and the terminator, well inside
  // 32 bytes. A "socket:[N]" link with a 64-bit N fits in 64 bytes.
  char path[32];
  char target[64];
  for (std::int32_t pid : *pids) {
    auto [end, error] = std::to_chars(path, path + 11, pid);
    (void)error;
    std::strcpy(end, "/fd");
    // A process that exited or whose fd folder cannot be opened is skipped.
    int fdDir = ::openat(procfs.procFd(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fdDir >= 0 ? ::fdopendir(fdDir) : nullptr;
    if (!dir) {
      // When fdopendir fails the descriptor is still ours to close; on success closedir closes it.
      if (fdDir >= 0) ::close(fdDir);
      continue;
    }
    while (dirent* entry = ::readdir(dir)) {
      // Sockets show as symbolic links; skip ".", ".." and anything the folder listing already types otherwise.
      if (entry->d_name[0] == '.' || (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)) continue;
      ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
      if (length <= 0) continue;
      // readlinkat writes no terminator, so the returned length bounds the view.
      std::string_view link(target, static_cast<std::size_t>(length));
      if (!link.starts_with(kSocketPrefix)) continue;
      // emplace keeps the first pid that recorded a shared socket.
      if (auto inode = proc_text::parseUnsigned(link.substr(kSocketPrefix.size()))) found.emplace(*inode, pid);
    }
    ::closedir(dir);
  }
  // True even when some processes could not be read.
  return true;
}

}  // namespace quelvaris
