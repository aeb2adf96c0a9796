/*
 * Talks generic netlink to the kernel's taskstats family. start opens the socket once and looks up
 * the family id through the netlink controller in a one-request exchange. ask packs up to kBatch
 * tgids into one exchange and reads the voluntary-switch field from each answer. The span overload
 * of voluntarySwitches cuts its input into kBatch pieces. exchange builds every request in
 * requests_, sends them with one sendto, and gathers the answers with non-blocking recvmmsg into
 * slots_, matching each answer to its request by sequence number. The views in answers_ therefore
 * stay valid only until the next exchange.
 */
#include "Platform/Linux/TaskStats.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quelvaris {

namespace {

// The attribute of `type` among `attributes`; nullopt when there is none or one does not fit.
std::optional<std::string_view> attributeOf(std::string_view attributes, std::uint16_t type) {
  // Each attribute starts with a 4-byte header whose length includes that header, and the next one
  // begins at that length rounded up to 4. For example, nla_len 6 puts the next header 8 bytes on.
  // The mask strips the nested and byte-order flag bits from the type.
  while (attributes.size() >= NLA_HDRLEN) {
    nlattr header;
    std::memcpy(&header, attributes.data(), sizeof header);
    // A length below the header size or beyond the remaining bytes ends the search instead of
    // reading past the buffer.
    if (header.nla_len < NLA_HDRLEN || header.nla_len > attributes.size()) return std::nullopt;
    if ((header.nla_type & NLA_TYPE_MASK) == type) return attributes.substr(NLA_HDRLEN, header.nla_len - NLA_HDRLEN);
    // min keeps the step inside the view when the last attribute's padding is missing.
    attributes.remove_prefix(std::min<std::size_t>(NLA_ALIGN(header.nla_len), attributes.size()));
  }
  return std::nullopt;
}

}  // namespace

TaskStats::~TaskStats() {
  if (fd_ >= 0) ::close(fd_);
}

void TaskStats::exchange(std::uint16_t family, std::uint8_t command, std::uint16_t attribute, const void* values,
                         std::size_t size, std::size_t count) {
  // Every answer starts as not come, with no attributes and no error.
  answers_.assign(count, Answer{});
  // Netlink header, generic header, attribute header and the aligned value. For a 4-byte tgid that
  // is 16 + 4 + 4 + 4 = 28 bytes, already aligned, so the stride is 28.
  const auto length = static_cast<std::uint32_t>(NLMSG_LENGTH(GENL_HDRLEN) + NLA_HDRLEN + NLA_ALIGN(size));
  const std::size_t stride = NLMSG_ALIGN(length);
  requests_.assign(stride * count, 0);
  // Requests carry sequence numbers first, first+1, and so on. An answer's sequence number minus
  // `first` is the index of its request.
  const std::uint32_t first = sequence_ + 1;
  for (std::size_t i = 0; i < count; ++i) {
    char* request = requests_.data() + i * stride;
    nlmsghdr header{};
    header.nlmsg_len = length;
    header.nlmsg_type = family;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = ++sequence_;
    genlmsghdr generic{};
    generic.cmd = command;
    generic.version = 1;
    nlattr value{};
    value.nla_type = attribute;
    // The attribute length excludes the padding, while the message length includes the aligned
    // value.
    value.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    std::memcpy(request, &header, sizeof header);
    std::memcpy(request + NLMSG_HDRLEN, &generic, sizeof generic);
    std::memcpy(request + NLMSG_HDRLEN + GENL_HDRLEN, &value, sizeof value);
    std::memcpy(request + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, static_cast<const char*>(values) + i * size, size);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // The kernel handles every request of the buffer, each on its own, before sendto returns.
  if (::sendto(fd_, requests_.data(), requests_.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    // A failed send marks every answer as come, carrying errno. ask then treats it as a refusal
    // rather than a loss, unless errno is ESRCH.
    for (Answer& answer : answers_) answer = Answer{true, std::nullopt, errno};
    return;
  }
  // Each answer is a datagram of its own. The kernel has queued all of them by now, so a receive that would wait
  // means the rest are not coming: they did not fit the receive buffer (the receive reports ENOBUFS once).
  std::array<std::size_t, kBatch> freeSlots;
  // One receive slot per request, so all answers can be held at once. freeSlots lists the slots
  // not holding an accepted answer.
  std::size_t freeCount = count;
  for (std::size_t i = 0; i < count; ++i) freeSlots[i] = i;
  std::array<mmsghdr, kBatch> received;
  std::array<iovec, kBatch> vectors;
  std::size_t pending = count;
  while (pending > 0) {
    for (std::size_t i = 0; i < freeCount; ++i) {
      // Only free slots are handed to recvmmsg. Slots with accepted answers stay untouched,
      // because answers_ views point into them.
      vectors[i] = iovec{slots_.data() + freeSlots[i] * kSlotBytes, kSlotBytes};
      received[i] = mmsghdr{};
      received[i].msg_hdr.msg_iov = &vectors[i];
      received[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_DONTWAIT makes an empty queue fail with EAGAIN. That returns at once, leaving the
    // unanswered requests with `came` false.
    int got = ::recvmmsg(fd_, received.data(), static_cast<unsigned>(freeCount), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR || errno == ENOBUFS) continue;
      return;
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(got); ++k) {
      std::string_view datagram(static_cast<const char*>(vectors[k].iov_base), received[k].msg_len);
      nlmsghdr header{};
      if (datagram.size() >= sizeof header) std::memcpy(&header, datagram.data(), sizeof header);
      // An answer to an earlier exchange is dropped, and its slot used again.
      std::size_t index = datagram.size() >= sizeof header ? header.nlmsg_seq - first : count;
      if (index >= count || answers_[index].came) {
        freeSlots[kept++] = freeSlots[k];
        continue;
      }
      Answer& answer = answers_[index];
      answer.came = true;
      // It counts as come even if the checks below reject it, in which case it keeps no attributes
      // and error 0.
      --pending;
      if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size()) continue;
      std::string_view payload = datagram.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
      if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr refusal;
        if (payload.size() >= sizeof refusal) {
          std::memcpy(&refusal, payload.data(), sizeof refusal);
          // The kernel reports a negative errno, stored positive so ask can compare it with ESRCH.
          answer.error = -refusal.error;
        }
      } else if (header.nlmsg_type == family && payload.size() >= GENL_HDRLEN) {
        answer.attributes = payload.substr(GENL_HDRLEN);
      }
    }
    // Slots recvmmsg did not fill stay free for the next round.
    for (std::size_t k = static_cast<std::size_t>(got); k < freeCount; ++k) freeSlots[kept++] = freeSlots[k];
    freeCount = kept;
  }
}

bool TaskStats::start() {
  if (state_ == State::untried) {
    // Marking the reader unavailable first means any early return below leaves it so, and the
    // setup is never tried again.
    state_ = State::unavailable;
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd_ < 0) return false;
    // Best effort: the kernel caps the size, and answers that do not fit are asked for again.
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes_, sizeof receiveBufferBytes_);
    slots_.resize(kBatch * kSlotBytes);
    // The size includes the terminating NUL, so the name attribute carries it.
    exchange(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME, sizeof TASKSTATS_GENL_NAME, 1);
    const auto& answer = answers_.front().attributes;
    auto id = answer ? attributeOf(*answer, CTRL_ATTR_FAMILY_ID) : std::nullopt;
    // Without a usable family id the reader stays unavailable. The socket stays open until the
    // destructor closes it.
    if (!id || id->size() < sizeof family_) return false;
    std::memcpy(&family_, id->data(), sizeof family_);
    state_ = State::open;
  }
  return state_ == State::open;
}

bool TaskStats::ask(std::span<const std::int32_t> tgids, std::span<std::optional<std::uint64_t>> switches) {
  std::array<std::uint32_t, kBatch> ids;
  std::array<std::size_t, kBatch> positions;
  std::size_t count = 0;
  for (std::size_t i = 0; i < tgids.size(); ++i) {
    // A non-positive tgid is never asked for and keeps nullopt. `positions` maps each request back
    // to its place in `tgids`.
    if (tgids[i] <= 0) continue;
    ids[count] = static_cast<std::uint32_t>(tgids[i]);
    positions[count++] = i;
  }
  if (count == 0) return true;
  // Callers pass at most kBatch tgids, the size of `ids` and `positions`.
  exchange(family_, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_TGID, ids.data(), sizeof ids[0], count);
  std::array<std::size_t, kBatch> lost;
  std::size_t lostCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Answer& answer = answers_[i];
    if (answer.attributes) {
      auto group = attributeOf(*answer.attributes, TASKSTATS_TYPE_AGGR_TGID);
      auto stats = group ? attributeOf(*group, TASKSTATS_TYPE_STATS) : std::nullopt;
      // Only nvcsw is read, by its offset in the kernel's struct. An answer too short to hold it
      // leaves nullopt.
      if (!stats || stats->size() < offsetof(taskstats, nvcsw) + sizeof(taskstats::nvcsw)) continue;
      std::uint64_t value = 0;
      std::memcpy(&value, stats->data() + offsetof(taskstats, nvcsw), sizeof value);
      switches[positions[i]] = value;
    } else if (!answer.came && count > 1) {
      lost[lostCount++] = positions[i];
    } else if (answer.error != ESRCH) {
      // Only a gone process is the process's own failure; a refusal holds for every later request too.
      state_ = State::unavailable;
      ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  for (std::size_t k = 0; k < lostCount; ++k) {
    // Each retry is a one-request exchange. A refusal during it makes the whole call fail.
    if (!ask(tgids.subspan(lost[k], 1), switches.subspan(lost[k], 1))) return false;
  }
  return true;
}

std::vector<std::optional<std::uint64_t>> TaskStats::voluntarySwitches(std::span<const std::int32_t> tgids) {
  // Every entry starts as nullopt, so one that is never answered reports no value.
  std::vector<std::optional<std::uint64_t>> switches(tgids.size());
  if (tgids.empty() || !start()) return switches;
  // For 150 tgids this asks in batches of 64, 64 and 22. After a failure the remaining entries
  // stay nullopt.
  for (std::size_t at = 0; at < tgids.size(); at += kBatch) {
    const std::size_t count = std::min(kBatch, tgids.size() - at);
    if (!ask(tgids.subspan(at, count), std::span(switches).subspan(at, count))) break;
  }
  return switches;
}

std::optional<std::uint64_t> TaskStats::voluntarySwitches(std::int32_t tgid) {
  // Checked here too, so that a reader that is unavailable costs a lone query nothing.
  if (tgid <= 0 || !start()) return std::nullopt;
  // The span covers the one local tgid, so the result has exactly one entry.
  return voluntarySwitches(std::span(&tgid, 1)).front();
}

}  // namespace quelvaris
