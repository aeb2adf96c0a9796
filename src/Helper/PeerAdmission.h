#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

namespace quelvaris {

// Decides which connecting processes the helper serves: only the host application. A peer is admitted when the
// kernel's credentials of the connection (SO_PEERCRED) name a process whose executable is the allowed host binary
// (the same file: device and inode, not deleted), whose start time stays the same across the check (so the id was
// not reused meanwhile), and whose uid is in the allowed set when one is configured. The allowed binary itself must
// be a regular file owned by root (or by the helper's own uid, for tests and unprivileged runs) and writable by
// neither group nor others; otherwise nobody is admitted.
class PeerAdmission {
 public:
  struct Policy {
    std::filesystem::path allowedBinary;
    // nullopt: any uid.
    std::optional<std::set<std::uint32_t>> allowedUIDs;
  };

  explicit PeerAdmission(Policy policy) : policy_(std::move(policy)) {}

  // The policy of the environment: the binary named by $QUELVARIS_HELPER_CLIENT, else the host binary configured at
  // build time; the uids listed, comma-separated, in $QUELVARIS_HELPER_CLIENT_UIDS when it is set (a list that
  // does not parse admits no uid).
  static Policy policyFromEnvironment();

  // True when the peer of the connected AF_UNIX socket `connectionFd` may be served. Reads only the kernel's
  // records of the peer; never reads from the socket.
  bool admits(int connectionFd) const;

  const Policy& policy() const { return policy_; }

 private:
  Policy policy_;
};

}  // namespace quelvaris
