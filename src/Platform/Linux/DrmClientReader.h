#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
// through /proc/PID/fdinfo. Links are read only for descriptor numbers a process did not have at the previous
// read, so a steady machine costs one folder listing per process; nothing is read when the root has no /dev/dri.
// One reader is used by one thread at a time.
class DrmClientReader {
 public:
  explicit DrmClientReader(const std::filesystem::path& root = "/");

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

  bool hasDrmDevices() const;
  // Brings the descriptor list of `pid` up to date and returns it; empty when its fd folder cannot be read.
  const std::vector<Descriptor>& refresh(int procFd, std::int32_t pid);

  std::filesystem::path root_;
  std::unordered_map<std::int32_t, std::vector<Descriptor>> descriptors_;
  std::vector<int> numbers_;
  std::string buffer_;
};

}  // namespace quelvaris
