#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

namespace quelvaris {

// Decides which connecting processes the helper serves: only the host application. The boundary is the kernel's:
// the socket belongs to the client group (mode 0660) and the host binary is root-owned and setgid to that group,
// so only the host, running in secure-execution mode (no preloaded code, not traceable by its user), holds the
// group. A peer is admitted when the kernel's credentials of the connection (SO_PEERCRED, the effective ids at
// connect time, which a later exec does not change) carry the client group; and, as defence in depth, when the
// process is the allowed host binary (the same file: device and inode, not deleted), its start time stays the same
// across the check (so the id was not reused meanwhile), and its uid is in the allowed set when one is configured.
// The allowed binary itself must be a regular file owned by root (or by the helper's own uid, for tests and
// unprivileged runs) and writable by neither group nor others; otherwise nobody is admitted.
class PeerAdmission {
 public:
  struct Policy {
    std::filesystem::path allowedBinary;
    // The effective group a peer must have connected with; nullopt (the group is unknown) admits nobody.
    std::optional<gid_t> clientGroup;
    // nullopt: any uid.
    std::optional<std::set<std::uint32_t>> allowedUIDs;
  };

  explicit PeerAdmission(Policy policy) : policy_(std::move(policy)) {}

  // The policy of the environment, read once at start-up: the binary named by $QUELVARIS_HELPER_CLIENT, else the
  // host binary configured at build time; the group named by $QUELVARIS_HELPER_CLIENT_GROUP (a group name, or a
  // decimal id when no group has that name), else HelperConstants::defaultClientGroup; the uids listed,
  // comma-separated, in $QUELVARIS_HELPER_CLIENT_UIDS when it is set (a list that does not parse admits no uid).
  static Policy policyFromEnvironment();

  // True when the peer of the connected AF_UNIX socket `connectionFd` may be served. Reads only the kernel's
  // records of the peer; never reads from the socket.
  bool admits(int connectionFd) const;

  const Policy& policy() const { return policy_; }

 private:
  Policy policy_;
};

}  // namespace quelvaris
