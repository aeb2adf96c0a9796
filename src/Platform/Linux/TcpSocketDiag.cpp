#include "Platform/Linux/TcpSocketDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quelvaris {

namespace {

// TCP states as the kernel numbers them (include/net/tcp_states.h).
constexpr unsigned kListen = 10;
constexpr unsigned kTimeWait = 6;
constexpr unsigned kNewSynRecv = 12;
constexpr unsigned kStateCount = 13;

constexpr std::uint32_t dataStates() {
  std::uint32_t states = (1u << kStateCount) - 1;
  return states & ~((1u << kListen) | (1u << kTimeWait) | (1u << kNewSynRecv));
}

struct DumpRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

}  // namespace

TcpSocketDiag::~TcpSocketDiag() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpSocketDiag::open() {
  if (fd_ >= 0) return true;
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0) return false;
  buffer_.resize(64 * 1024);
  return true;
}

std::optional<std::vector<TcpSocketCounters>> TcpSocketDiag::dump() {
  if (fd_ < 0) return std::nullopt;
  std::vector<TcpSocketCounters> sockets;
  if (!dumpFamily(AF_INET, sockets) || !dumpFamily(AF_INET6, sockets)) return std::nullopt;
  return sockets;
}

bool TcpSocketDiag::dumpFamily(std::uint8_t family, std::vector<TcpSocketCounters>& sockets) {
  DumpRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = dataStates();
  message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  for (;;) {
    ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto remaining = static_cast<unsigned>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
      TcpSocketCounters counters;
      counters.cookie = static_cast<std::uint64_t>(diag->id.idiag_cookie[0]) |
                        static_cast<std::uint64_t>(diag->id.idiag_cookie[1]) << 32;
      counters.inode = diag->idiag_inode;
      auto attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
      for (auto* attribute = reinterpret_cast<rtattr*>(diag + 1); RTA_OK(attribute, attributesLength);
           attribute = RTA_NEXT(attribute, attributesLength)) {
        if (attribute->rta_type != INET_DIAG_INFO) continue;
        // Older kernels send a shorter tcp_info; only fields that fit in the attribute are read.
        tcp_info info{};
        std::size_t length = std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof info);
        std::memcpy(&info, RTA_DATA(attribute), length);
        if (length >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
          counters.bytesAcked = info.tcpi_bytes_acked;
        }
        if (length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
          counters.bytesReceived = info.tcpi_bytes_received;
        }
      }
      sockets.push_back(counters);
    }
  }
}

}  // namespace quelvaris
