/*
 * Tests for the helper's wire format and socket I/O. Requests and replies are encoded as bodies
 * and parsed back. frame prefixes a body with its length, and readFrame reads one frame back under
 * a size limit. writeAll and readFrame are driven over AF_UNIX socket pairs, with and without a
 * steady_clock deadline.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Helper/HelperFrame.h"

namespace quelvaris {
namespace {

using namespace std::string_literals;

TEST(HelperFrame, RequestsRoundTrip) {
  for (const auto& request :
       {HelperRequest{.operation = HelperOperation::sampleAll}, HelperRequest{.operation = HelperOperation::version},
        HelperRequest{.operation = HelperOperation::restartForUpdate},
        HelperRequest{HelperOperation::terminate, 4321, 987654321012ull},
        HelperRequest{HelperOperation::terminate, -1, UINT64_MAX},
        HelperRequest{HelperOperation::terminate, INT32_MIN, 0}}) {
    // Parsing what requestBody produced must give back an equal request, including pid and
    // identity values at their extremes.
    EXPECT_EQ(helper_frame::parseRequest(helper_frame::requestBody(request)), request);
  }
}

TEST(HelperFrame, TerminateIsBigEndianBehindItsLength) {
  const auto bytes =
      helper_frame::frame(helper_frame::requestBody({HelperOperation::terminate, 0x01020304, 0x1122334455667788}));
  // The length prefix is four big-endian bytes holding 13: one operation byte, four pid bytes and
  // eight identity bytes, each field in big-endian order.
  EXPECT_EQ(bytes, "\x00\x00\x00\x0d\x02\x01\x02\x03\x04\x11\x22\x33\x44\x55\x66\x77\x88"s);
}

TEST(HelperFrame, MalformedRequestsAreRefused) {
  // These bodies are refused: empty bodies, unknown operation bytes, trailing bytes after an
  // operation that takes no argument, and terminate bodies of 12 or 14 bytes instead of 13.
  for (const auto& body : {""s, "\x00"s, "\x05"s, "\xff"s, "\x01\x00"s, "\x03 "s, "\x04\x01"s,
                           "\x02\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00"s,
                           "\x02\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00"s, "\x02"s}) {
    EXPECT_EQ(helper_frame::parseRequest(body), std::nullopt) << body.size() << " bytes";
  }
}

TEST(HelperFrame, RepliesRoundTrip) {
  for (const auto& reply : {HelperReply{.operation = HelperOperation::sampleAll, .samplesJson = "[{\"a\":1}]"},
                            HelperReply{.operation = HelperOperation::sampleAll, .samplesJson = ""},
                            HelperReply{.operation = HelperOperation::sampleAll},
                            HelperReply{.operation = HelperOperation::terminate, .verdict = 5},
                            HelperReply{.operation = HelperOperation::terminate, .verdict = -7},
                            HelperReply{.operation = HelperOperation::version, .version = "0.1.7"},
                            HelperReply{.operation = HelperOperation::version, .version = "é"},
                            HelperReply{.operation = HelperOperation::restartForUpdate, .restarting = true}}) {
    // Both an empty samplesJson and a default reply round-trip, so the encoding keeps the two
    // apart.
    EXPECT_EQ(helper_frame::parseReply(helper_frame::replyBody(reply)), reply);
  }
  // A sampleAll reply with no samples is the operation byte followed by a zero byte. A terminate
  // reply is the operation byte followed by a four-byte big-endian verdict.
  EXPECT_EQ(helper_frame::replyBody({.operation = HelperOperation::sampleAll}), "\x01\x00"s);
  EXPECT_EQ(helper_frame::replyBody({.operation = HelperOperation::terminate, .verdict = 2}), "\x02\x00\x00\x00\x02"s);
}

TEST(HelperFrame, MalformedRepliesAreRefused) {
  // These replies are refused: unknown operations, missing or out-of-range marker bytes, data
  // after a zero marker, verdicts of three or five bytes, and restart replies that are empty, have
  // a bad flag or carry trailing bytes.
  for (const auto& body : {""s, "\x07"s, "\x01"s, "\x01\x02[]"s, "\x01\x00[]"s, "\x02\x00\x00\x00"s,
                           "\x02\x00\x00\x00\x00\x00"s, "\x03\xff"s, "\x04"s, "\x04\x02"s, "\x04\x01\x01"s}) {
    EXPECT_EQ(helper_frame::parseReply(body), std::nullopt) << body.size() << " bytes";
  }
}

TEST(HelperFrame, ReadFrameNeedsAWholeFrameWithinTheLimit) {
  struct Case {
    std::string sent;
    std::optional<std::string> body;
  };
  // Only the first case is a complete frame. The others are a body cut short, a length cut short,
  // nothing at all, a zero length, a length of 14 (over kMaxRequestBody) and the largest possible
  // length.
  for (const auto& c :
       {Case{"\x00\x00\x00\x01\x03"s, "\x03"s}, Case{"\x00\x00\x00\x0d\x02\x00\x00"s, std::nullopt},
        Case{"\x00\x00\x00"s, std::nullopt}, Case{""s, std::nullopt}, Case{"\x00\x00\x00\x00"s, std::nullopt},
        Case{"\x00\x00\x00\x0e"s + std::string(14, 'x'), std::nullopt}, Case{"\xff\xff\xff\xff"s, std::nullopt}}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(helper_frame::writeAll(pair[0], c.sent));
    ::shutdown(pair[0], SHUT_WR);
    EXPECT_EQ(helper_frame::readFrame(pair[1], helper_frame::kMaxRequestBody), c.body) << c.sent.size() << " bytes";
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(HelperFrame, NothingMovesOnceTheDeadlineHasPassed) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const auto passed = std::chrono::steady_clock::now();
  // A deadline that has already passed makes writeAll fail before it sends anything. The next
  // call, with no deadline, sends the frame.
  EXPECT_FALSE(helper_frame::writeAll(pair[0], "\x00\x00\x00\x01\x03"s, passed));
  ASSERT_TRUE(helper_frame::writeAll(pair[0], "\x00\x00\x00\x01\x03"s));
  // The whole frame waits on the socket, but it came too late.
  EXPECT_EQ(helper_frame::readFrame(pair[1], helper_frame::kMaxRequestBody, passed), std::nullopt);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(HelperFrame, EveryDeadlineValueHoldsToTheEndsOfTheClock) {
  using helper_frame::Deadline;
  using std::chrono::nanoseconds;
  // now is used to build the deadline whose distance back from the current time overflows a
  // nanosecond duration.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  struct Case {
    const char* what;
    Deadline deadline;
    bool moves;
  };
  for (const auto& c : {
           // Every deadline at or before the clock's epoch counts as passed, even where
           // subtracting it from the current time would overflow. Deadlines at or near the clock's
           // maximum count as not yet reached, without overflow.
           Case{"the earliest moment", Deadline::min(), false},
           Case{"just after the earliest moment", Deadline::min() + nanoseconds(1), false},
           // The latest moment whose distance back from now, or from any later time, does not fit a duration.
           Case{"the latest moment too far back to subtract", Deadline::min() + now - nanoseconds(1), false},
           Case{"the clock's epoch", Deadline{}, false},
           Case{"the latest moment", Deadline::max(), true},
           Case{"just before the latest moment", Deadline::max() - nanoseconds(1), true},
       }) {
    // The socket has room for the frame and the frame waits whole on the other end, so only the deadline can
    // stop either call.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(helper_frame::writeAll(pair[0], "\x00\x00\x00\x01\x03"s, c.deadline), c.moves) << c.what;
    // This frame goes the other way, so that pair[0] has a whole frame waiting to be read.
    ASSERT_TRUE(helper_frame::writeAll(pair[1], "\x00\x00\x00\x01\x03"s));
    EXPECT_EQ(helper_frame::readFrame(pair[0], helper_frame::kMaxRequestBody, c.deadline),
              c.moves ? std::optional("\x03"s) : std::nullopt)
        << c.what;
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(HelperFrame, APeerThatStallsCannotHoldAFrameBeyondItsDeadline) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Each call to soon sets a deadline 10 ms after that call, so the write below gets a fresh
  // deadline of its own.
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(10); };
  // Half a length, and the sender stays connected without another byte.
  ASSERT_TRUE(helper_frame::writeAll(pair[0], "\x00\x00"s));
  // Only two of the four length bytes arrive and the sender stays open. readFrame must give up at
  // the deadline instead of waiting for more.
  EXPECT_EQ(helper_frame::readFrame(pair[1], helper_frame::kMaxRequestBody, soon()), std::nullopt);
  // More than the socket holds, and the receiver never reads.
  EXPECT_FALSE(helper_frame::writeAll(pair[0], std::string(16u << 20, 'x'), soon()));
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace quelvaris
