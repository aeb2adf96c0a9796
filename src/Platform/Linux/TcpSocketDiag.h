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
//
// Every dump request makes the kernel walk its whole table of established connections, however few sockets it
// holds (hundreds of thousands of buckets on a large machine), and a request by family walks it for one family
// only. So a dump asks once for both families with the older inet_diag request (TCPDIAG_GETSOCK), which the kernel
// serves for any family in one walk, and falls back to one request per family only where the kernel refuses it.
class TcpSocketDiag {
 public:
  TcpSocketDiag();
  // Asks for both families with a request of type `bothFamiliesRequest` instead of TCPDIAG_GETSOCK; a type the
  // kernel refuses takes the per-family way.
  explicit TcpSocketDiag(std::uint16_t bothFamiliesRequest);
  ~TcpSocketDiag();
  TcpSocketDiag(const TcpSocketDiag&) = delete;
  TcpSocketDiag& operator=(const TcpSocketDiag&) = delete;

  // Opens the netlink socket; false when the kernel or the sandbox refuses it.
  bool open();

  // The sockets in every state that can carry data (listening, time-wait and half-open request sockets are left
  // out). nullopt when the dump fails. The first dump's answer decides for the object's life whether one request
  // serves both families or each family takes its own: a refusal of the one request is not asked again.
  std::optional<std::vector<TcpSocketCounters>> dump();

  // What one received batch of dump messages says about the dump.
  enum class Batch { more, done, failed };

  // Appends the sockets of one batch of `length` bytes to `sockets`, from answers to either kind of request. Stops
  // at the first message that does not fit in what is left of the batch, whatever its declared length; a message
  // too short for its header or its socket record is skipped. An error message, or an end of the dump that carries
  // an error, fails the dump.
  static Batch parseBatch(const char* data, std::size_t length, std::vector<TcpSocketCounters>& sockets);

  // Payload bytes sent and acknowledged from a tcp_info of `length` bytes (older kernels send a shorter one):
  // the acknowledged count bounded by the payload sent once (sent minus retransmitted), which leaves out the SYN
  // and FIN sequence numbers once the data is acknowledged. Kernels without those counters give the acknowledged
  // count as it is.
  static std::uint64_t payloadBytesSent(const void* info, std::size_t length);

 private:
  // How a dump asks for both families: not yet known, one request, or one request per family.
  enum class Walk { untried, bothFamilies, perFamily };

  bool dumpBothFamilies(std::vector<TcpSocketCounters>& sockets);
  bool dumpFamily(std::uint8_t family, std::vector<TcpSocketCounters>& sockets);
  // Sends one dump request of `length` bytes and appends the sockets of its answer.
  bool request(const void* message, std::size_t length, std::vector<TcpSocketCounters>& sockets);

  std::uint16_t bothFamiliesRequest_;
  Walk walk_ = Walk::untried;
  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace quelvaris
