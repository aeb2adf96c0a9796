#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quelvaris {

// Byte counters of one TCP socket from the kernel's socket diagnostics.
struct TcpSocketCounters {
  // The kernel's cookie for the socket: unique for the socket's life and never reused until reboot.
  std::uint64_t cookie = 0;
  // The socket's inode, which /proc/PID/fd links name as "socket:[inode]"; 0 for a socket no file refers to.
  std::uint64_t inode = 0;
  std::uint64_t bytesReceived = 0;
  // Bytes sent and acknowledged by the peer.
  std::uint64_t bytesAcked = 0;

  friend bool operator==(const TcpSocketCounters&, const TcpSocketCounters&) = default;
};

// Dumps every IPv4 and IPv6 TCP socket with its counters over a NETLINK_SOCK_DIAG socket. UDP sockets carry no byte
// counts there, so they are not dumped. One object is used by one thread at a time.
class TcpSocketDiag {
 public:
  TcpSocketDiag() = default;
  ~TcpSocketDiag();
  TcpSocketDiag(const TcpSocketDiag&) = delete;
  TcpSocketDiag& operator=(const TcpSocketDiag&) = delete;

  // Opens the netlink socket; false when the kernel or the sandbox refuses it.
  bool open();

  // The sockets in every state that can carry data (listening, time-wait and half-open request sockets are left
  // out). nullopt when the dump fails.
  std::optional<std::vector<TcpSocketCounters>> dump();

 private:
  bool dumpFamily(std::uint8_t family, std::vector<TcpSocketCounters>& sockets);

  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace quelvaris
