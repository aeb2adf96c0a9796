#include "Platform/Linux/TaskStats.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quelvaris {

namespace {

// The attribute of `type` among `attributes`; nullopt when there is none or one does not fit.
std::optional<std::string_view> attributeOf(std::string_view attributes, std::uint16_t type) {
  while (attributes.size() >= NLA_HDRLEN) {
    nlattr header;
    std::memcpy(&header, attributes.data(), sizeof header);
    if (header.nla_len < NLA_HDRLEN || header.nla_len > attributes.size()) return std::nullopt;
    if ((header.nla_type & NLA_TYPE_MASK) == type) return attributes.substr(NLA_HDRLEN, header.nla_len - NLA_HDRLEN);
    attributes.remove_prefix(std::min<std::size_t>(NLA_ALIGN(header.nla_len), attributes.size()));
  }
  return std::nullopt;
}

}  // namespace

TaskStats::~TaskStats() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string_view> TaskStats::exchange(std::uint16_t family, std::uint8_t command,
                                                    std::uint16_t attribute, const void* value, std::size_t size,
                                                    int& error) {
  error = 0;
  struct {
    nlmsghdr header;
    genlmsghdr generic;
    nlattr attribute;
    char value[64];
  } message{};
  if (size > sizeof message.value) return std::nullopt;
  message.header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(GENL_HDRLEN) + NLA_HDRLEN + NLA_ALIGN(size));
  message.header.nlmsg_type = family;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence_;
  message.generic.cmd = command;
  message.generic.version = 1;
  message.attribute.nla_type = attribute;
  message.attribute.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
  std::memcpy(message.value, value, size);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    error = errno;
    return std::nullopt;
  }
  // The kernel queues its answer before sendto returns, so a receive that would wait means no answer is coming.
  for (;;) {
    ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    std::string_view answer(buffer_.data(), static_cast<std::size_t>(got));
    nlmsghdr header;
    if (answer.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, answer.data(), sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > answer.size()) return std::nullopt;
    if (header.nlmsg_seq != sequence_) continue;  // a late answer to an earlier request
    answer = answer.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    if (header.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr refusal;
      if (answer.size() >= sizeof refusal) {
        std::memcpy(&refusal, answer.data(), sizeof refusal);
        error = -refusal.error;
      }
      return std::nullopt;
    }
    if (header.nlmsg_type != family || answer.size() < GENL_HDRLEN) return std::nullopt;
    return answer.substr(GENL_HDRLEN);
  }
}

bool TaskStats::start() {
  if (state_ == State::untried) {
    state_ = State::unavailable;
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd_ < 0) return false;
    buffer_.resize(8192);
    int error = 0;
    auto answer =
        exchange(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME, sizeof TASKSTATS_GENL_NAME, error);
    auto id = answer ? attributeOf(*answer, CTRL_ATTR_FAMILY_ID) : std::nullopt;
    if (!id || id->size() < sizeof family_) return false;
    std::memcpy(&family_, id->data(), sizeof family_);
    state_ = State::open;
  }
  return state_ == State::open;
}

std::optional<std::uint64_t> TaskStats::voluntarySwitches(std::int32_t tgid) {
  if (tgid <= 0 || !start()) return std::nullopt;
  auto id = static_cast<std::uint32_t>(tgid);
  int error = 0;
  auto answer = exchange(family_, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_TGID, &id, sizeof id, error);
  if (!answer) {
    // Only a gone process is the process's own failure; a refusal holds for every later request too.
    if (error != ESRCH) {
      state_ = State::unavailable;
      ::close(fd_);
      fd_ = -1;
    }
    return std::nullopt;
  }
  auto group = attributeOf(*answer, TASKSTATS_TYPE_AGGR_TGID);
  auto stats = group ? attributeOf(*group, TASKSTATS_TYPE_STATS) : std::nullopt;
  if (!stats || stats->size() < offsetof(taskstats, nvcsw) + sizeof(taskstats::nvcsw)) return std::nullopt;
  std::uint64_t switches = 0;
  std::memcpy(&switches, stats->data() + offsetof(taskstats, nvcsw), sizeof switches);
  return switches;
}

}  // namespace quelvaris
