#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quelvaris {

// Device-wide GPU figures that the DRM drivers publish in sysfs (amdgpu does; most others do not).
struct DrmDeviceFigures {
  // "gpu_busy_percent": how busy the GPU is, percent.
  double busyPercent = 0;
  // "mem_info_gtt_used": system memory the GPU has mapped, bytes; 0 when the driver does not publish it.
  std::uint64_t systemMemoryUsedBytes = 0;

  friend bool operator==(const DrmDeviceFigures&, const DrmDeviceFigures&) = default;

  // The figures of the first card (`<root>/sys/class/drm/cardN/device`, in ascending N) that has a readable
  // gpu_busy_percent; nullopt when none has.
  static std::optional<DrmDeviceFigures> read(const std::filesystem::path& root = "/");
};

}  // namespace quelvaris
