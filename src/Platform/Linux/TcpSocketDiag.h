#pragma once

#include <cstddef>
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
  // Payload bytes sent and acknowledged by the peer. The kernel's acknowledged count also covers the SYN of the
  // side that connected and an acknowledged FIN, which carry no data; see payloadBytesSent().
  std::uint64_t bytesSent = 0;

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

  // What one received batch of dump messages says about the dump.
  enum class Batch { more, done, failed };

  // Appends the sockets of one batch of `length` bytes to `sockets`. Stops at the first message that does not fit
  // in what is left of the batch, whatever its declared length; a message too short for its header or its socket
  // record is skipped.
  static Batch parseBatch(const char* data, std::size_t length, std::vector<TcpSocketCounters>& sockets);

  // Payload bytes sent and acknowledged from a tcp_info of `length` bytes (older kernels send a shorter one):
  // the acknowledged count bounded by the payload sent once (sent minus retransmitted), which leaves out the SYN
  // and FIN sequence numbers once the data is acknowledged. Kernels without those counters give the acknowledged
  // count as it is.
  static std::uint64_t payloadBytesSent(const void* info, std::size_t length);

 private:
  bool dumpFamily(std::uint8_t family, std::vector<TcpSocketCounters>& sockets);

  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace quelvaris
