#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Foundation/Clock.h"
#include "Platform/Linux/RescanInterval.h"

namespace quelvaris {

// Maps socket inodes to the process that holds them, through the "socket:[inode]" links of /proc/PID/fd under a
// root folder. Reading every descriptor link of every process costs as much as the rest of a sampling pass, so it
// is bounded: a socket the map does not know yet is first looked for among the processes already known to hold
// sockets, and the full walk runs at most once per `rescan`, for the sockets that look did not find. A socket of
// another process therefore waits up to `rescan` for its owner, and one that closes before the next full walk is
// never attributed. Sockets that no readable process held at a full walk are remembered and wait for no further
// walk. One map is used by one thread at a time.
class SocketOwnerMap {
 public:
  static constexpr RescanInterval kRescan{5.0};

  // `clock` must outlive the map.
  explicit SocketOwnerMap(const std::filesystem::path& root = "/", const Clock& clock = SystemClock::shared(),
                          RescanInterval rescan = kRescan);

  // The owners of `inodes` that could be found (the first process in list order when several share a socket).
  // Forgets every socket not in `inodes`, since the kernel never reuses a live socket's inode.
  std::unordered_map<std::uint64_t, std::int32_t> resolve(const std::vector<std::uint64_t>& inodes);

 private:
  // Records the sockets among the descriptor links of `pids` (every process when `pids` is null) in `found`; false
  // when the process list cannot be read.
  bool walk(const std::vector<std::int32_t>* pids, std::unordered_map<std::uint64_t, std::int32_t>& found);

  std::filesystem::path root_;
  const Clock& clock_;
  RescanInterval rescan_;
  std::optional<Date> fullWalkAt_;
  std::unordered_map<std::uint64_t, std::int32_t> owners_;
  // Sockets a full walk did not find an owner for.
  std::unordered_set<std::uint64_t> ownerless_;
  // Sockets seen since the last full walk that the targeted look did not find.
  std::unordered_set<std::uint64_t> pending_;
  std::vector<std::int32_t> holders_;
};

}  // namespace quelvaris
