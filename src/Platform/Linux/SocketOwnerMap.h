#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quelvaris {

// Maps socket inodes to the process that holds them, through the "socket:[inode]" links of /proc/PID/fd under a
// root folder. The descriptor links of every process are read only when a socket turns up that the map does not
// know yet; sockets that no readable process holds are remembered, so they do not trigger a new walk on every call.
// One map is used by one thread at a time.
class SocketOwnerMap {
 public:
  explicit SocketOwnerMap(const std::filesystem::path& root = "/");

  // The owners of `inodes` that could be found (the first process in list order when several share a socket).
  // Forgets every socket not in `inodes`, since the kernel never reuses a live socket's inode.
  std::unordered_map<std::uint64_t, std::int32_t> resolve(const std::vector<std::uint64_t>& inodes);

 private:
  // Reads every descriptor link of every process and records the sockets among them.
  void walk();

  std::filesystem::path root_;
  std::unordered_map<std::uint64_t, std::int32_t> owners_;
  std::unordered_set<std::uint64_t> ownerless_;
};

}  // namespace quelvaris
