#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "Platform/Linux/TcpSocketDiag.h"

namespace quelvaris {
namespace {

using Batch = TcpSocketDiag::Batch;

// Builds dump batches message by message, each at its 4-byte aligned place, as the kernel lays them out.
class BatchWriter {
 public:
  // One socket message with its cookie and inode, a tcp_info attribute and `extraLength` bytes added to the
  // declared message length (the bytes themselves are padding).
  void socket(std::uint32_t cookie, std::uint32_t inode, const tcp_info& info, std::uint32_t extraLength = 0) {
    inet_diag_msg diag{};
    diag.id.idiag_cookie[0] = cookie;
    diag.idiag_inode = inode;
    rtattr attribute{};
    attribute.rta_type = INET_DIAG_INFO;
    attribute.rta_len = RTA_LENGTH(sizeof info);
    std::size_t start = begin(SOCK_DIAG_BY_FAMILY);
    append(&diag, sizeof diag);
    append(&attribute, sizeof attribute);
    append(&info, sizeof info);
    finish(start, extraLength);
  }

  void done() { finish(begin(NLMSG_DONE), 0); }

  // The length the batch would have without the padding of its last message.
  std::size_t declaredLength() const { return declared_; }
  const char* data() const { return reinterpret_cast<const char*>(words_.data()); }

 private:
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
  void finish(std::size_t start, std::uint32_t extraLength) {
    auto length = static_cast<std::uint32_t>(bytes_.size() - start) + extraLength;
    std::memcpy(bytes_.data() + start + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    declared_ = start + length;
    bytes_.resize(start + NLMSG_ALIGN(length));
    words_.assign((bytes_.size() + 3) / 4, 0);
    std::memcpy(words_.data(), bytes_.data(), bytes_.size());
  }

  std::vector<char> bytes_;
  std::vector<std::uint32_t> words_;  // the same bytes, aligned for the parser
  std::size_t declared_ = 0;
};

tcp_info infoWith(std::uint64_t acked, std::uint64_t sent, std::uint64_t retransmitted, std::uint64_t received) {
  tcp_info info{};
  info.tcpi_bytes_acked = acked;
  info.tcpi_bytes_sent = sent;
  info.tcpi_bytes_retrans = retransmitted;
  info.tcpi_bytes_received = received;
  return info;
}

TEST(TcpSocketDiagTest, ParsesSocketsAndTheEndOfADump) {
  BatchWriter writer;
  writer.socket(7, 70, infoWith(101, 100, 0, 5));
  writer.done();
  std::vector<TcpSocketCounters> sockets;
  EXPECT_EQ(TcpSocketDiag::parseBatch(writer.data(), writer.declaredLength(), sockets), Batch::done);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0], (TcpSocketCounters{7, 70, 5, 100}));
}

TEST(TcpSocketDiagTest, AMessageLengthNotAMultipleOfFourEndsTheBatch) {
  // The second message lies beyond the batch's length; stepping over the first one's odd length must not reach it.
  BatchWriter writer;
  writer.socket(1, 10, infoWith(0, 0, 0, 0), 2);
  std::size_t firstOnly = writer.declaredLength();
  writer.socket(2, 20, infoWith(0, 0, 0, 0));
  std::vector<TcpSocketCounters> sockets;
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
    EXPECT_EQ(TcpSocketDiag::payloadBytesSent(&c.info, c.length), c.payload);
  }
}

}  // namespace
}  // namespace quelvaris
