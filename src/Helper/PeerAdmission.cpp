#include "Helper/PeerAdmission.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Helper/HelperConstants.h"
#include "Platform/Linux/ProcFS.h"

#ifndef QUELVARIS_HOST_BINARY
#define QUELVARIS_HOST_BINARY "/usr/libexec/quelvaris/Quelvaris"
#endif

namespace quelvaris {
namespace {

std::optional<std::set<std::uint32_t>> parseUIDs(std::string_view text) {
  std::set<std::uint32_t> uids;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), uid);
    if (item.empty() || error != std::errc() || end != item.data() + item.size()) return std::nullopt;
    uids.insert(uid);
    if (comma == std::string_view::npos) return uids;
    text.remove_prefix(comma + 1);
  }
}

// The allowed binary may only be trusted when nobody but its owner, who must be root or we, can change it.
bool trustworthy(const struct stat& binary) {
  return S_ISREG(binary.st_mode) && (binary.st_uid == 0 || binary.st_uid == ::geteuid()) &&
         (binary.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The id of the group named `name`, else `name` read as a decimal id (a group that has no name here); nullopt when
// it is neither.
std::optional<gid_t> groupID(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  group entry{};
  group* found = nullptr;
  int error = 0;
  // Groups with many members need more room than the suggested size.
  while ((error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error == 0 && found != nullptr) return found->gr_gid;
  gid_t id = 0;
  const auto [end, parseError] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (parseError != std::errc() || end != name.data() + name.size() || id == static_cast<gid_t>(-1)) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

PeerAdmission::Policy PeerAdmission::policyFromEnvironment() {
  Policy policy;
  const char* binary = std::getenv("QUELVARIS_HELPER_CLIENT");
  policy.allowedBinary = binary != nullptr && *binary != '\0' ? binary : QUELVARIS_HOST_BINARY;
  const char* group = std::getenv("QUELVARIS_HELPER_CLIENT_GROUP");
  policy.clientGroup = groupID(group != nullptr && *group != '\0' ? std::string(group)
                                                                   : std::string(HelperConstants::defaultClientGroup));
  if (const char* uids = std::getenv("QUELVARIS_HELPER_CLIENT_UIDS")) {
    policy.allowedUIDs = parseUIDs(uids).value_or(std::set<std::uint32_t>{});
  }
  return policy;
}

bool PeerAdmission::admits(int connectionFd) const {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
      peer.pid <= 0) {
    return false;
  }
  if (!policy_.clientGroup || peer.gid != *policy_.clientGroup) return false;
  if (policy_.allowedUIDs && !policy_.allowedUIDs->contains(peer.uid)) return false;

  ProcFS proc;
  const auto startBefore = proc.startAbsTime(peer.pid);
  if (!startBefore) return false;

  struct stat allowed {};
  if (::stat(policy_.allowedBinary.c_str(), &allowed) != 0 || !trustworthy(allowed)) return false;
  struct stat executable {};
  const std::string exeLink = std::to_string(peer.pid) + "/exe";
  if (::fstatat(proc.procFd(), exeLink.c_str(), &executable, 0) != 0) return false;
  // A deleted executable has no links left: it is no longer the file at the allowed path.
  if (executable.st_nlink == 0 || executable.st_dev != allowed.st_dev || executable.st_ino != allowed.st_ino) {
    return false;
  }
  return proc.startAbsTime(peer.pid) == startBefore;
}

}  // namespace quelvaris
