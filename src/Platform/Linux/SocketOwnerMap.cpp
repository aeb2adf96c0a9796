#include "Platform/Linux/SocketOwnerMap.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "Platform/Linux/ProcFS.h"
#include "Platform/Linux/ProcText.h"

namespace quelvaris {

namespace {

constexpr std::string_view kSocketPrefix = "socket:[";

}  // namespace

SocketOwnerMap::SocketOwnerMap(const std::filesystem::path& root) : root_(root) {}

std::unordered_map<std::uint64_t, std::int32_t> SocketOwnerMap::resolve(const std::vector<std::uint64_t>& inodes) {
  bool unknown = false;
  for (std::uint64_t inode : inodes) {
    if (inode != 0 && !owners_.contains(inode) && !ownerless_.contains(inode)) unknown = true;
  }
  if (unknown) walk();
  std::unordered_map<std::uint64_t, std::int32_t> found;
  std::unordered_set<std::uint64_t> ownerless;
  for (std::uint64_t inode : inodes) {
    if (inode == 0) continue;
    if (auto owner = owners_.find(inode); owner != owners_.end()) {
      found.emplace(inode, owner->second);
    } else {
      ownerless.insert(inode);
    }
  }
  owners_ = found;
  ownerless_ = std::move(ownerless);
  return found;
}

void SocketOwnerMap::walk() {
  ProcFS procfs(root_);
  auto pids = procfs.listPIDs();
  if (!pids) return;
  std::unordered_map<std::uint64_t, std::int32_t> owners;
  char path[32];
  char target[64];
  for (std::int32_t pid : *pids) {
    auto [end, error] = std::to_chars(path, path + 11, pid);
    (void)error;
    std::strcpy(end, "/fd");
    int fdDir = ::openat(procfs.procFd(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fdDir >= 0 ? ::fdopendir(fdDir) : nullptr;
    if (!dir) {
      if (fdDir >= 0) ::close(fdDir);
      continue;
    }
    while (dirent* entry = ::readdir(dir)) {
      // Sockets show as symbolic links; skip ".", ".." and anything the folder listing already types otherwise.
      if (entry->d_name[0] == '.' || (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)) continue;
      ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
      if (length <= 0) continue;
      std::string_view link(target, static_cast<std::size_t>(length));
      if (!link.starts_with(kSocketPrefix)) continue;
      if (auto inode = proc_text::parseUnsigned(link.substr(kSocketPrefix.size()))) owners.emplace(*inode, pid);
    }
    ::closedir(dir);
  }
  owners_ = std::move(owners);
}

}  // namespace quelvaris
