#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Foundation/Clock.h"
#include "Platform/Linux/ProcFS.h"
#include "Platform/Linux/RescanInterval.h"

namespace quelvaris {

// One GPU client as a process's DRM file descriptor describes it in fdinfo.
struct DrmClient {
  std::int32_t pid = 0;
  // The device the client belongs to ("drm-pdev", else "drm-driver"); with `clientId` it names the client, since
  // one client may sit behind several descriptors (dup, fork).
  std::string device;
  std::uint64_t clientId = 0;
  // Sum of the "drm-engine-<name>: <n> ns" lines; 0 when there are none, nullopt when one is malformed or the sum
  // overflows.
  std::optional<std::uint64_t> engineNanoseconds;

  friend bool operator==(const DrmClient&, const DrmClient&) = default;
};

// Finds the GPU clients of every process under a root folder: descriptors whose link points into /dev/dri, read
// through /proc/PID/fdinfo. The listing cannot tell that a descriptor number now names another file, and reading
// every link on every pass would cost as much as the rest of the pass, so each process's links are remembered
// with its start time: a process whose start time changed (a reused id) is read afresh, links are read for new
// descriptor numbers, and every link of a process is read again once `rescan` has passed since its last full
// read. A descriptor that became a GPU client under a number already known is therefore found within `rescan`;
// since a client's engine time is cumulative, none of it is lost unless the client closes before it is found.
// Nothing is read when the root has no /dev/dri. One reader is used by one thread at a time.
class DrmClientReader {
 public:
  static constexpr RescanInterval kRescan{10.0};

  // `clock` must outlive the reader.
  explicit DrmClientReader(const std::filesystem::path& root = "/", const Clock& clock = SystemClock::shared(),
                           RescanInterval rescan = kRescan);

  // The clients of every readable process, in process-list order. Descriptors without "drm-client-id" are not
  // clients and are left out.
  std::vector<DrmClient> read();

  // Parses one fdinfo text for `pid`; nullopt when it names no client.
  static std::optional<DrmClient> parseFdinfo(std::int32_t pid, std::string_view fdinfo);

 private:
  struct Descriptor {
    int number = 0;
    bool isDrm = false;
  };
  struct Process {
    // The start time the descriptors were learnt under; nullopt when the stat file could not be read.
    std::optional<std::uint64_t> startAbsTime;
    std::optional<Date> fullReadAt;
    std::vector<Descriptor> descriptors;
  };

  bool hasDrmDevices() const;
  // Brings the descriptor list of `pid` up to date and returns it; empty when its fd folder cannot be read.
  const std::vector<Descriptor>& refresh(ProcFS& procfs, std::int32_t pid, Date now);

  std::filesystem::path root_;
  const Clock& clock_;
  RescanInterval rescan_;
  std::unordered_map<std::int32_t, Process> processes_;
  std::vector<int> numbers_;
  std::string buffer_;
};

}  // namespace quelvaris
