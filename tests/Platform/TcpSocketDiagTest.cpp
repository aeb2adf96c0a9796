/*
 * Tests the TCP socket diagnostics code against hand-built netlink batches and against live
 * loopback connections. BatchWriter lays out socket and end-of-dump messages the way a dump
 * arrives, and parseBatch must return done, failed or more while collecting one TcpSocketCounters
 * per socket message. payloadBytesSent is checked against tcp_info values, including a tcp_info
 * cut short. The live test moves known byte counts over an IPv4 and, where possible, an IPv6
 * connection. It then expects one dump to find every socket by inode with exact sent and received
 * counts, both with the both-families request and with a request type the kernel refuses.
 */
#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Linux/TcpSocketDiag.h"

namespace quelvaris {
namespace {

using Batch = TcpSocketDiag::Batch;

// Builds dump batches message by message, each at its 4-byte aligned place, as the kernel lays them out.
class BatchWriter {
 public:
  // One socket message of type `type` with its cookie and inode, a tcp_info attribute and `extraLength` bytes added
  // to the declared message length (the bytes themselves are padding).
  void socket(std::uint32_t cookie, std::uint32_t inode, const tcp_info& info, std::uint32_t extraLength = 0,
              std::uint16_t type = SOCK_DIAG_BY_FAMILY) {
    // Everything but the first cookie word and the inode stays zero, so a test's expected counters
    // come only from these and the tcp_info.
    inet_diag_msg diag{};
    diag.id.idiag_cookie[0] = cookie;
    diag.idiag_inode = inode;
    rtattr attribute{};
    attribute.rta_type = INET_DIAG_INFO;
    // RTA_LENGTH covers the attribute header plus the whole tcp_info, so the attribute claims
    // every byte appended after it.
    attribute.rta_len = RTA_LENGTH(sizeof info);
    // begin returns the header's offset so finish can patch the length in once the body is known.
    std::size_t start = begin(type);
    append(&diag, sizeof diag);
    append(&attribute, sizeof attribute);
    append(&info, sizeof info);
    finish(start, extraLength);
  }

  // The end of a dump, with the error the kernel puts in it.
  void done(int error = 0) {
    std::size_t start = begin(NLMSG_DONE);
    // The body of an end-of-dump message here is just this int; a negative value such as -ENOENT
    // stands for a failed dump.
    append(&error, sizeof error);
    finish(start, 0);
  }

  // The length the batch would have without the padding of its last message.
  std::size_t declaredLength() const { return declared_; }
  // Points into words_ rather than bytes_ so the parser gets a 4-byte aligned buffer; the pointer
  // changes after each message, so take it only once writing is done.
  const char* data() const { return reinterpret_cast<const char*>(words_.data()); }

 private:
  // Only the type is set; the length stays zero until finish writes it.
  std::size_t begin(std::uint16_t type) {
    std::size_t start = bytes_.size();
    nlmsghdr header{};
    header.nlmsg_type = type;
    append(&header, sizeof header);
    return start;
  }
  void append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
  }
  // Example: header and body taking N bytes with extraLength 2 declare N + 2 in nlmsg_len, set
  // declared_ to start + N + 2, and grow bytes_ with zeros to start + NLMSG_ALIGN(N + 2).
  void finish(std::size_t start, std::uint32_t extraLength) {
    auto length = static_cast<std::uint32_t>(bytes_.size() - start) + extraLength;
    std::memcpy(bytes_.data() + start + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    // declared_ leaves out only this message's alignment padding, so it marks where the batch ends
    // if this message is the last one read.
    declared_ = start + length;
    bytes_.resize(start + NLMSG_ALIGN(length));
    // words_ is rebuilt from every byte after each message, rounding up to whole 4-byte words.
    words_.assign((bytes_.size() + 3) / 4, 0);
    std::memcpy(words_.data(), bytes_.data(), bytes_.size());
  }

  std::vector<char> bytes_;
  std::vector<std::uint32_t> words_;  // the same bytes, aligned for the parser
  std::size_t declared_ = 0;
};

// Only the four byte counters are set; every other tcp_info field stays zero.
tcp_info infoWith(std::uint64_t acked, std::uint64_t sent, std::uint64_t retransmitted, std::uint64_t received) {
  tcp_info info{};
  info.tcpi_bytes_acked = acked;
  info.tcpi_bytes_sent = sent;
  info.tcpi_bytes_retrans = retransmitted;
  info.tcpi_bytes_received = received;
  return info;
}

TEST(TcpSocketDiagTest, ParsesSocketsAndTheEndOfADump) {
  // Answers carry the type of their request: the one for both families or the one for a single family.
  for (std::uint16_t type : {std::uint16_t{TCPDIAG_GETSOCK}, std::uint16_t{SOCK_DIAG_BY_FAMILY}}) {
    SCOPED_TRACE(type);
    BatchWriter writer;
    // Received 5 and sent 100 give the expected 5 and 100; the acknowledged 101 is one more than
    // sent and yields no extra payload.
    writer.socket(7, 70, infoWith(101, 100, 0, 5), 0, type);
    writer.done();
    std::vector<TcpSocketCounters> sockets;
    // An end-of-dump message with error 0 yields done, with the socket before it already
    // collected.
    EXPECT_EQ(TcpSocketDiag::parseBatch(writer.data(), writer.declaredLength(), sockets), Batch::done);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0], (TcpSocketCounters{7, 70, 5, 100}));
  }
}

TEST(TcpSocketDiagTest, AnEndOfDumpWithAnErrorFailsTheDump) {
  BatchWriter writer;
  writer.socket(7, 70, infoWith(0, 0, 0, 0), 0, TCPDIAG_GETSOCK);
  // -ENOENT in the end-of-dump message makes the whole batch failed, even though a socket message
  // came first.
  writer.done(-ENOENT);
  std::vector<TcpSocketCounters> sockets;
  EXPECT_EQ(TcpSocketDiag::parseBatch(writer.data(), writer.declaredLength(), sockets), Batch::failed);
}

TEST(TcpSocketDiagTest, AMessageLengthNotAMultipleOfFourEndsTheBatch) {
  // The second message lies beyond the batch's length; stepping over the first one's odd length must not reach it.
  BatchWriter writer;
  // The extra 2 bytes make this message's declared length end 2 bytes past its body, so the step
  // to the next message must be rounded up to 4.
  writer.socket(1, 10, infoWith(0, 0, 0, 0), 2);
  std::size_t firstOnly = writer.declaredLength();
  writer.socket(2, 20, infoWith(0, 0, 0, 0));
  std::vector<TcpSocketCounters> sockets;
  // No end-of-dump message lies within firstOnly bytes, so the dump is not over and the result is
  // more, with only cookie 1 collected.
  EXPECT_EQ(TcpSocketDiag::parseBatch(writer.data(), firstOnly, sockets), Batch::more);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0].cookie, 1u);
}

TEST(TcpSocketDiagTest, PayloadSentLeavesOutTheSynAndFin) {
  struct Case {
    const char* what;
    tcp_info info;
    std::size_t length;
    std::uint64_t payload;
  };
  // Each expected payload fits the smaller of the acknowledged count and sent less retransmitted:
  // 3001 acknowledged, 4000 sent and 1000 resent give 3000. The last two cases cut the struct off
  // before the sent counters (77 stays) or before the acknowledged count (0).
  const Case cases[] = {
      {"connecting side, all acknowledged: the SYN is not payload", infoWith(5'000'001, 5'000'000, 0, 0),
       sizeof(tcp_info), 5'000'000},
      {"connecting side after its FIN was acknowledged", infoWith(5'000'002, 5'000'000, 0, 0), sizeof(tcp_info),
       5'000'000},
      {"accepting side, all acknowledged", infoWith(4096, 4096, 0, 0), sizeof(tcp_info), 4096},
      {"data in flight: never more than was acknowledged", infoWith(1001, 3000, 0, 0), sizeof(tcp_info), 1001},
      {"retransmissions count once", infoWith(3001, 4000, 1000, 0), sizeof(tcp_info), 3000},
      {"a kernel without sent counters", infoWith(77, 0, 0, 0), offsetof(tcp_info, tcpi_bytes_sent), 77},
      {"a kernel without the acknowledged count", infoWith(77, 0, 0, 0), offsetof(tcp_info, tcpi_bytes_acked), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The length, not sizeof, tells payloadBytesSent how much of tcp_info a kernel filled.
    EXPECT_EQ(TcpSocketDiag::payloadBytesSent(&c.info, c.length), c.payload);
  }
}

// A connected pair of TCP sockets on a loopback address of one family; `valid()` is false where the family has no
// loopback address.
class LoopbackConnection {
 public:
  // Any failed step leaves client_ or server_ at -1, so valid() is false; the listener is closed
  // on every path once an accepted socket exists or setup has failed.
  explicit LoopbackConnection(int family) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    // The zeroed address has port 0, so bind picks a free port; getsockname writes it back into
    // address so connect reaches it.
    if (::bind(listener, raw, length) == 0 && ::listen(listener, 1) == 0 && ::getsockname(listener, raw, &length) == 0) {
      client_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A blocking connect on loopback completes against the listen backlog, so one thread can
      // connect first and accept afterwards.
      if (client_ >= 0 && ::connect(client_, raw, length) == 0) server_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
  }
  ~LoopbackConnection() {
    if (client_ >= 0) ::close(client_);
    if (server_ >= 0) ::close(server_);
  }
  // Not copyable, so each descriptor is closed exactly once by the destructor.
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool valid() const { return client_ >= 0 && server_ >= 0; }
  int client() const { return client_; }
  int server() const { return server_; }

  // Writes `bytes` bytes on `from` and reads them all on `to`, which then acknowledges them at once.
  static bool move(int from, int to, std::size_t bytes) {
    // The same string serves as the read buffer; each read overwrites its start, since only the
    // count matters.
    std::string data(bytes, 'q');
    if (::write(from, data.data(), bytes) != static_cast<ssize_t>(bytes)) return false;
    std::size_t got = 0;
    while (got < bytes) {
      ssize_t n = ::read(to, data.data(), bytes - got);
      // Zero means the peer closed, negative an error; both end the move as failed.
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    int on = 1;
    // TCP_QUICKACK makes the receiver acknowledge now instead of delaying, so the sender's
    // acknowledged count can reach the full amount before the dump.
    return ::setsockopt(to, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) == 0;
  }

 private:
  int client_ = -1;
  int server_ = -1;
};

// A socket's fstat inode is the number the dump reports for it; 0 when fstat fails.
std::uint64_t inodeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// The returned pointer is valid only while sockets is unchanged; null when no entry has that
// inode.
const TcpSocketCounters* findInode(const std::vector<TcpSocketCounters>& sockets, std::uint64_t inode) {
  auto found = std::find_if(sockets.begin(), sockets.end(),
                            [inode](const TcpSocketCounters& socket) { return socket.inode == inode; });
  return found != sockets.end() ? &*found : nullptr;
}

TEST(TcpSocketDiagTest, OneDumpHoldsTheConnectionsOfBothFamilies) {
  struct Family {
    const char* what;
    int family;
    std::size_t clientSends;
    std::size_t serverSends;
  };
  // Each family and direction moves a different count, so swapped or mixed-up counters show up as
  // mismatches.
  const Family families[] = {{"IPv4", AF_INET, 7000, 300}, {"IPv6", AF_INET6, 5000, 90}};
  // Held by unique_ptr since the class cannot be copied or moved; an invalid connection stays so
  // indices keep matching families.
  std::vector<std::unique_ptr<LoopbackConnection>> connections;
  for (const Family& family : families) {
    connections.push_back(std::make_unique<LoopbackConnection>(family.family));
    LoopbackConnection& connection = *connections.back();
    if (!connection.valid()) continue;
    ASSERT_TRUE(LoopbackConnection::move(connection.client(), connection.server(), family.clientSends));
    ASSERT_TRUE(LoopbackConnection::move(connection.server(), connection.client(), family.serverSends));
  }
  // Only IPv6 may be missing; without IPv4 the test has nothing to check.
  if (!connections[0]->valid()) GTEST_SKIP() << "no IPv4 loopback connection can be made here";

  struct Walk {
    const char* what;
    std::uint16_t bothFamiliesRequest;
  };
  // The second asks with a request type no kernel serves, as a kernel without the both-families request answers.
  const Walk walks[] = {{"one request for both families", TCPDIAG_GETSOCK},
                        {"refused: one request per family", 0x3fff}};
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.what);
    TcpSocketDiag diag(walk.bothFamiliesRequest);
    if (!diag.open()) GTEST_SKIP() << "the kernel refuses NETLINK_SOCK_DIAG sockets here";
    // A second dump on the same object checks that it can dump again after one finished.
    for (int dump = 0; dump < 2; ++dump) {
      SCOPED_TRACE(dump == 0 ? "first dump" : "second dump");
      auto sockets = diag.dump();
      ASSERT_TRUE(sockets.has_value());
      for (std::size_t i = 0; i < connections.size(); ++i) {
        SCOPED_TRACE(families[i].what);
        const LoopbackConnection& connection = *connections[i];
        if (!connection.valid()) {
          // Records the skipped family in the test report without failing the test.
          RecordProperty(std::string("skipped ") + families[i].what, "no loopback connection of this family");
          continue;
        }
        const TcpSocketCounters* client = findInode(*sockets, inodeOf(connection.client()));
        const TcpSocketCounters* server = findInode(*sockets, inodeOf(connection.server()));
        ASSERT_NE(client, nullptr);
        ASSERT_NE(server, nullptr);
        // Both ends of one connection must appear as distinct sockets.
        EXPECT_NE(client->cookie, server->cookie);
        // Exact equality: the SYN and FIN count toward neither the sent nor the received bytes.
        EXPECT_EQ(client->bytesSent, families[i].clientSends);
        EXPECT_EQ(client->bytesReceived, families[i].serverSends);
        EXPECT_EQ(server->bytesSent, families[i].serverSends);
        EXPECT_EQ(server->bytesReceived, families[i].clientSends);
      }
    }
  }
}

}  // namespace
}  // namespace quelvaris
