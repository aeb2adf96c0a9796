/*
 * Turns powercap energy counters into average power. sample() finds the channels once through
 * session() and reads every channel's counter. It keeps that reading as the baseline for the next
 * call and turns the wrap-corrected growth since the previous baseline into microjoule
 * ChannelDeltas. watts() converts these to joules, sums them by group and divides by the elapsed
 * seconds.
 */
#include "Collector/RailPowerReader.h"

#include <algorithm>
#include <limits>
#include <map>

#include "Foundation/Json.h"

namespace quelvaris {

namespace {

constexpr const char* kCpuEnergy = "CPU Energy";
constexpr const char* kGpuEnergy = "GPU Energy";

// Joules per unit of a delta's label; both the ASCII "uJ" and the micro-sign spelling mean
// microjoules.
std::optional<double> joulesPerUnit(const std::string& label) {
  if (label == "nJ") return 1e-9;
  if (label == "uJ" || label == "\u00b5J") return 1e-6;
  if (label == "mJ") return 1e-3;
  if (label == "J") return 1.0;
  return std::nullopt;
}

// Growth of a counter that wraps to 0 after `range`; nullopt when the change cannot be explained by one wrap.
std::optional<std::uint64_t> counterGrowth(std::uint64_t before, std::uint64_t after, std::uint64_t range) {
  // With range 1000, before 900 and after 100, the growth is 1000 - 900 + 100 = 200; a before
  // above the range cannot come from one wrap.
  if (after >= before) return after - before;
  if (range < before) return std::nullopt;
  return range - before + after;
}

}  // namespace

OrderedJson RailPowerReader::Watts::toJson() const {
  OrderedJson json = OrderedJson::object();
  if (cpu) json["cpu"] = json::finite(*cpu, "cpu");
  if (gpu) json["gpu"] = json::finite(*gpu, "gpu");
  if (ane) json["ane"] = json::finite(*ane, "ane");
  return json;
}

RailPowerReader::Watts RailPowerReader::Watts::fromJson(const Json& json) {
  return Watts{json::optional<double>(json, "cpu"), json::optional<double>(json, "gpu"),
               json::optional<double>(json, "ane")};
}

RailPowerReader::RailPowerReader(const std::filesystem::path& root) : root_(root) {}

const std::vector<RailPowerReader::Channel>* RailPowerReader::session() {
  if (session_) return &*session_;
  if (sessionAttempted_) return nullptr;
  sessionAttempted_ = true;
  std::vector<PowercapZone> zones = PowercapZone::discover(root_);
  // Computed before the loop because a core zone may come before a package zone, and the loop
  // moves zones out as it goes.
  bool hasPackage = std::any_of(zones.begin(), zones.end(), [](const auto& z) { return z.name.starts_with("package"); });
  std::vector<Channel> channels;
  for (PowercapZone& zone : zones) {
    if (zone.name.starts_with("package") || (!hasPackage && zone.name == "core")) {
      channels.push_back(Channel{std::move(zone), kCpuEnergy});
    } else if (zone.name == "uncore") {
      channels.push_back(Channel{std::move(zone), kGpuEnergy});
    }
  }
  // sessionAttempted_ is already set, so after an empty discovery every later call returns null
  // without looking again.
  if (channels.empty()) return nullptr;
  session_ = std::move(channels);
  return &*session_;
}

std::optional<RailPowerReader::CounterSample> RailPowerReader::readCounters(const std::vector<Channel>& channels) const {
  CounterSample sample;
  bool any = false;
  for (const Channel& channel : channels) {
    // One entry per channel, even for a failed read, keeps the indexes aligned with the channel
    // list for the delta loop.
    sample.push_back(channel.zone.readEnergy());
    any = any || sample.back().has_value();
  }
  if (!any) return std::nullopt;
  return sample;
}

std::optional<RailPowerReader::Watts> RailPowerReader::sample(Date now) {
  const std::vector<Channel>* channels = session();
  if (!channels) return std::nullopt;
  auto counters = readCounters(*channels);
  if (!counters) return std::nullopt;
  // The new reading and time become the baseline before any check, so a first call, or one whose
  // time is not later, still primes the next call. A failed read returns earlier and keeps the old
  // baseline.
  std::optional<CounterSample> previous = std::exchange(lastSample_, std::move(counters));
  std::optional<Date> previousAt = std::exchange(lastSampleAt_, now);
  if (!previous || !previousAt) return std::nullopt;
  double elapsed = now.timeIntervalSince(*previousAt);
  if (!(elapsed > 0)) return std::nullopt;

  std::vector<ChannelDelta> deltas;
  for (std::size_t i = 0; i < channels->size(); ++i) {
    const auto& before = (*previous)[i];
    const auto& after = (*lastSample_)[i];
    if (!before || !after) continue;
    auto growth = counterGrowth(*before, *after, (*channels)[i].zone.maxEnergyRangeMicrojoules);
    if (!growth) continue;
    // Growth is capped at the int64 maximum to fit ChannelDelta; zero growth is dropped later by
    // watts().
    auto value = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*growth, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    deltas.push_back(ChannelDelta{(*channels)[i].name, value, "uJ"});
  }
  return watts(deltas, elapsed);
}

RailPowerReader::Watts RailPowerReader::watts(const std::vector<ChannelDelta>& deltas, double elapsedSeconds) {
  std::map<std::string, double> joules;
  for (const ChannelDelta& delta : deltas) {
    if (delta.value <= 0 || !delta.unitLabel) continue;
    auto factor = joulesPerUnit(*delta.unitLabel);
    if (!factor) continue;
    joules[delta.name] += static_cast<double>(delta.value) * *factor;
  }
  auto group = [&](std::initializer_list<const char*> names) -> std::optional<double> {
    std::optional<double> sum;
    for (const char* name : names) {
      if (auto energy = joules.find(name); energy != joules.end()) sum = sum.value_or(0) + energy->second;
    }
    if (!sum) return std::nullopt;
    return *sum / elapsedSeconds;
  };
  // 2,000,000 uJ of "CPU Energy" over 2 s gives 2 J / 2 s = 1 W for cpu; sample() never produces
  // the ane names, so ane is absent there.
  return Watts{group({kCpuEnergy}), group({kGpuEnergy, "GPU0"}), group({"ANE0", "ANE Energy"})};
}

}  // namespace quelvaris
