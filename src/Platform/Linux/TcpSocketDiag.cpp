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

constexpr std::uint8_t infoExtension() { return 1u << (INET_DIAG_INFO - 1); }

struct FamilyRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

struct BothFamiliesRequest {
  nlmsghdr header;
  inet_diag_req request;
};

}  // namespace

TcpSocketDiag::TcpSocketDiag() : TcpSocketDiag(TCPDIAG_GETSOCK) {}

TcpSocketDiag::TcpSocketDiag(std::uint16_t bothFamiliesRequest) : bothFamiliesRequest_(bothFamiliesRequest) {}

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
  if (walk_ != Walk::perFamily) {
    if (dumpBothFamilies(sockets)) {
      walk_ = Walk::bothFamilies;
      return sockets;
    }
    if (walk_ == Walk::bothFamilies) return std::nullopt;
    walk_ = Walk::perFamily;
    sockets.clear();
  }
  if (!dumpFamily(AF_INET, sockets) || !dumpFamily(AF_INET6, sockets)) return std::nullopt;
  return sockets;
}

bool TcpSocketDiag::dumpBothFamilies(std::vector<TcpSocketCounters>& sockets) {
  // The kernel reads no family from this request: it always dumps every family.
  BothFamiliesRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = bothFamiliesRequest_;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.idiag_states = dataStates();
  message.request.idiag_ext = infoExtension();
  return request(&message, sizeof message, sockets);
}

bool TcpSocketDiag::dumpFamily(std::uint8_t family, std::vector<TcpSocketCounters>& sockets) {
  FamilyRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = dataStates();
  message.request.idiag_ext = infoExtension();
  return request(&message, sizeof message, sockets);
}

bool TcpSocketDiag::request(const void* message, std::size_t length, std::vector<TcpSocketCounters>& sockets) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, message, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  for (;;) {
    ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    switch (parseBatch(buffer_.data(), static_cast<std::size_t>(got), sockets)) {
      case Batch::more:
        break;
      case Batch::done:
        return true;
      case Batch::failed:
        return false;
    }
  }
}

TcpSocketDiag::Batch TcpSocketDiag::parseBatch(const char* data, std::size_t length,
                                               std::vector<TcpSocketCounters>& sockets) {
  // The remaining length stays signed: stepping over a last message whose length is not a multiple of 4 makes it
  // negative, which ends the walk instead of wrapping round to a huge unsigned count.
  int remaining = static_cast<int>(std::min<std::size_t>(length, INT32_MAX));
  for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, remaining);
       header = NLMSG_NEXT(header, remaining)) {
    if (header->nlmsg_type == NLMSG_DONE) {
      // A dump the kernel could not finish ends with the error in place of its usual zero.
      int error = 0;
      if (header->nlmsg_len >= NLMSG_LENGTH(sizeof error)) std::memcpy(&error, NLMSG_DATA(header), sizeof error);
      return error < 0 ? Batch::failed : Batch::done;
    }
    if (header->nlmsg_type == NLMSG_ERROR) return Batch::failed;
    // Answers carry the type of the request they answer.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY && header->nlmsg_type != TCPDIAG_GETSOCK) continue;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    inet_diag_msg diag;
    std::memcpy(&diag, NLMSG_DATA(header), sizeof diag);
    TcpSocketCounters counters;
    counters.cookie =
        static_cast<std::uint64_t>(diag.id.idiag_cookie[0]) | static_cast<std::uint64_t>(diag.id.idiag_cookie[1]) << 32;
    counters.inode = diag.idiag_inode;
    auto attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
    const char* attributes = static_cast<const char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(inet_diag_msg));
    for (auto* attribute = reinterpret_cast<const rtattr*>(attributes); RTA_OK(attribute, attributesLength);
         attribute = RTA_NEXT(attribute, attributesLength)) {
      if (attribute->rta_type != INET_DIAG_INFO) continue;
      // Older kernels send a shorter tcp_info; only fields that fit in the attribute are read.
      tcp_info info{};
      std::size_t size = std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof info);
      std::memcpy(&info, RTA_DATA(attribute), size);
      if (size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        counters.bytesReceived = info.tcpi_bytes_received;
      }
      counters.bytesSent = payloadBytesSent(RTA_DATA(attribute), RTA_PAYLOAD(attribute));
    }
    sockets.push_back(counters);
  }
  return Batch::more;
}

std::uint64_t TcpSocketDiag::payloadBytesSent(const void* data, std::size_t length) {
  tcp_info info{};
  std::memcpy(&info, data, std::min(length, sizeof info));
  auto holds = [length](std::size_t offset, std::size_t size) { return length >= offset + size; };
  if (!holds(offsetof(tcp_info, tcpi_bytes_acked), sizeof info.tcpi_bytes_acked)) return 0;
  std::uint64_t acked = info.tcpi_bytes_acked;
  if (!holds(offsetof(tcp_info, tcpi_bytes_retrans), sizeof info.tcpi_bytes_retrans)) return acked;
  // Sent counts every transmission of a payload byte and retransmitted every repeat, so their difference is the
  // payload sent once; the SYN and FIN are never in it.
  std::uint64_t once =
      info.tcpi_bytes_sent >= info.tcpi_bytes_retrans ? info.tcpi_bytes_sent - info.tcpi_bytes_retrans : 0;
  return std::min(acked, once);
}

}  // namespace quelvaris
