/*
 * Tests SystemSignals::read on fixture and temporary trees laid out like /proc and /sys: memory
 * pressure, load averages, swap and a thermal state drawn from thermal zone trip points, with
 * coreCount taken from the running machine. Missing, malformed or non-finite input falls back to
 * defaults rather than failing. It also checks the platform and raw thermal-state mappings,
 * withProSignals, the JSON form with its required fields, and how SoCTemperature picks one die
 * reading among hwmon sensors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Collector/SoCTemperature.h"
#include "Collector/SystemSignals.h"
#include "Foundation/Json.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using testing::fixturesDir;
using testing::TempDir;
using ThermalState = SystemSignals::ThermalState;

// Parent folders are created so a test can place a single file deep in an empty tree; binary mode
// keeps the text byte for byte.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SystemSignalsTest, ReadsAFixtureMachine) {
  auto signals = SystemSignals::read(fixturesDir() / "system");
  EXPECT_EQ(signals.memoryPressureLevel, 2);  // some avg10 12.5, full avg10 2
  // Swap figures are read in KiB and scaled by 1024; used swap is the total less the fixture's
  // free figure.
  EXPECT_EQ(signals.swapTotalBytes, 2097148ull * 1024);
  EXPECT_EQ(signals.swapUsedBytes, (2097148ull - 1048576) * 1024);
  EXPECT_EQ(signals.loadAverage1, 0.52);
  EXPECT_EQ(signals.loadAverage5, 1.25);
  EXPECT_EQ(signals.loadAverage15, 2.5);
  EXPECT_EQ(signals.thermalState, ThermalState::serious);
  EXPECT_GT(signals.coreCount, 0);
  // read never fills the pro-only signals; they come only through withProSignals.
  EXPECT_FALSE(signals.socTemperatureCelsius || signals.railPowerWatts || signals.gpuDeviceUtilizationPercent ||
               signals.gpuInUseSystemMemoryBytes);
}

TEST(SystemSignalsTest, MissingSourcesGiveDefaults) {
  TempDir empty;
  auto signals = SystemSignals::read(empty.path());
  SystemSignals expected;
  // coreCount comes from the running machine, not the tree, so it is copied over before comparing.
  expected.coreCount = signals.coreCount;
  EXPECT_EQ(signals, expected);
  // This machine's own signals read without failing.
  EXPECT_GT(SystemSignals::read().coreCount, 0);
}

TEST(SystemSignalsTest, MemoryPressureAndLoadFiles) {
  struct Case {
    std::string pressure;
    std::int64_t level;
  };
  // Level 1 is the floor. A some avg10 of 10.00 already gives 2, and the 50.00 and 10.00 pair
  // gives 4. Garbage, empty text and non-finite numbers raise nothing, so an infinite full avg10
  // leaves the level set by some alone.
  const Case pressures[] = {
      {"some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n", 1},
      {"some avg10=10.00 avg60=0 avg300=0 total=0\nfull avg10=9.99 avg60=0 avg300=0 total=0\n", 2},
      {"some avg10=50.00 avg60=0 avg300=0 total=0\nfull avg10=10.00 avg60=0 avg300=0 total=0\n", 4},
      {"garbage\n", 1},
      {"", 1},
      // Not finite numbers count as missing, so they raise nothing and later JSON writes stay possible.
      {"some avg10=inf avg60=0 avg300=0 total=0\nfull avg10=nan avg60=0 avg300=0 total=0\n", 1},
      {"some avg10=12.00 avg60=0 avg300=0 total=0\nfull avg10=infinity avg60=0 avg300=0 total=0\n", 2},
  };
  for (const Case& c : pressures) {
    SCOPED_TRACE(c.pressure);
    TempDir dir;
    writeText(dir / "proc/pressure/memory", c.pressure);
    EXPECT_EQ(SystemSignals::read(dir.path()).memoryPressureLevel, c.level);
  }

  struct Load {
    std::string text;
    double one, five, fifteen;
  };
  // Fields are read left to right until the first one that is unreadable or not finite, and the
  // rest stay 0, so "1.5 nan 3.5" keeps only 1.5. Fields beyond the third are ignored.
  const Load loads[] = {
      {"1.5\n", 1.5, 0, 0},
      {"1.5 2.5\n", 1.5, 2.5, 0},
      {"1.5 2.5 3.5 1/2 3\n", 1.5, 2.5, 3.5},
      {"x 2.5 3.5\n", 0, 0, 0},
      {"", 0, 0, 0},
      {"inf 2.5 3.5\n", 0, 0, 0},
      {"1.5 nan 3.5\n", 1.5, 0, 0},
      {"1.5 2.5 -inf 1/2 3\n", 1.5, 2.5, 0},
  };
  for (const Load& c : loads) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    writeText(dir / "proc/loadavg", c.text);
    auto signals = SystemSignals::read(dir.path());
    EXPECT_EQ(signals.loadAverage1, c.one);
    EXPECT_EQ(signals.loadAverage5, c.five);
    EXPECT_EQ(signals.loadAverage15, c.fifteen);
  }
}

TEST(SystemSignalsTest, ThermalStateFromTripPoints) {
  struct Case {
    const char* what;
    std::string temperature;
    std::vector<std::pair<std::string, std::string>> trips;
    ThermalState state;
  };
  // Reaching a trip counts, as 60000 against an active trip of 60000 shows: active gives fair,
  // passive serious, and hot or critical critical. A trip at 0 is treated as disabled, and an
  // unreadable temperature leaves the state nominal.
  const Case cases[] = {
      {"no trips", "50000", {}, ThermalState::nominal},
      {"below every trip", "50000", {{"active", "60000"}, {"critical", "100000"}}, ThermalState::nominal},
      {"active reached", "60000", {{"active", "60000"}, {"passive", "80000"}}, ThermalState::fair},
      {"passive reached", "85000", {{"active", "60000"}, {"passive", "80000"}}, ThermalState::serious},
      {"hot reached", "96000", {{"passive", "80000"}, {"hot", "95000"}}, ThermalState::critical},
      {"critical reached", "105000", {{"critical", "100000"}}, ThermalState::critical},
      {"disabled trip at 0", "20000", {{"critical", "0"}}, ThermalState::nominal},
      {"unreadable temperature", "hot", {{"active", "1"}}, ThermalState::nominal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path zone = dir / "sys/class/thermal/thermal_zone0";
    writeText(zone / "temp", c.temperature + "\n");
    // Trip files are numbered from 0, each index with a _type and a _temp file.
    for (std::size_t i = 0; i < c.trips.size(); ++i) {
      writeText(zone / ("trip_point_" + std::to_string(i) + "_type"), c.trips[i].first + "\n");
      writeText(zone / ("trip_point_" + std::to_string(i) + "_temp"), c.trips[i].second + "\n");
    }
    EXPECT_EQ(SystemSignals::read(dir.path()).thermalState, c.state);
  }
}

TEST(SystemSignalsTest, ThermalStateValues) {
  EXPECT_EQ(SystemSignals::thermalStateFromPlatform(0), ThermalState::nominal);
  EXPECT_EQ(SystemSignals::thermalStateFromPlatform(2), ThermalState::serious);
  EXPECT_EQ(SystemSignals::thermalStateFromPlatform(3), ThermalState::critical);
  // The platform mapping sends anything above 3 to critical.
  EXPECT_EQ(SystemSignals::thermalStateFromPlatform(7), ThermalState::critical);
  EXPECT_EQ(SystemSignals::thermalStateFromRawValue(1), ThermalState::fair);
  // The raw mapping rejects values outside the enum instead of clamping them.
  EXPECT_EQ(SystemSignals::thermalStateFromRawValue(4), std::nullopt);
  EXPECT_EQ(SystemSignals::thermalStateFromRawValue(-1), std::nullopt);
}

TEST(SystemSignalsTest, WithProSignalsReplacesTheOptionalFields) {
  SystemSignals base;
  base.memoryPressureLevel = 4;
  base.coreCount = 8;
  base.loadAverage1 = 3;
  base.socTemperatureCelsius = 70;
  base.gpuDeviceUtilizationPercent = 50;
  base.gpuInUseSystemMemoryBytes = 9;

  // A single nullopt device snapshot clears both GPU fields, and fields outside the pro set keep
  // their values.
  auto cleared = base.withProSignals(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(cleared.socTemperatureCelsius || cleared.railPowerWatts || cleared.gpuDeviceUtilizationPercent ||
               cleared.gpuInUseSystemMemoryBytes);
  EXPECT_EQ(cleared.memoryPressureLevel, 4);
  EXPECT_EQ(cleared.coreCount, 8);

  RailPowerReader::Watts watts{1.5, std::nullopt, std::nullopt};
  // The snapshot's first field becomes the utilisation percentage and its last the in-use memory
  // bytes.
  auto full = base.withProSignals(55.5, watts, GPUSampler::DeviceSnapshot{12, 1, 2, 4096});
  EXPECT_EQ(full.socTemperatureCelsius, 55.5);
  EXPECT_EQ(full.railPowerWatts, watts);
  EXPECT_EQ(full.gpuDeviceUtilizationPercent, 12);
  EXPECT_EQ(full.gpuInUseSystemMemoryBytes, 4096u);
  EXPECT_EQ(full.loadAverage1, 3);
}

TEST(SystemSignalsTest, JsonForm) {
  SystemSignals signals;
  signals.memoryPressureLevel = 1;
  signals.swapUsedBytes = 10;
  signals.swapTotalBytes = 20;
  signals.thermalState = ThermalState::fair;
  signals.coreCount = 8;
  signals.loadAverage1 = 1.5;
  signals.loadAverage5 = 1;
  signals.loadAverage15 = 0.25;
  // Absent optional fields are left out, thermalState is written as its integer, and a
  // whole-number double keeps its decimal point, as loadAverage5 shows with 1.0.
  EXPECT_EQ(json::dump(signals.toJson()),
            R"({"memoryPressureLevel":1,"swapUsedBytes":10,"swapTotalBytes":20,"thermalState":1,"coreCount":8,)"
            R"("loadAverage1":1.5,"loadAverage5":1.0,"loadAverage15":0.25})");
  EXPECT_EQ(SystemSignals::fromJson(json::parse(json::dump(signals.toJson()))), signals);

  auto full = signals.withProSignals(48.5, RailPowerReader::Watts{2, std::nullopt, 0.5},
                                     GPUSampler::DeviceSnapshot{30, 0, 0, 64});
  auto text = json::dump(full.toJson());
  // Rail power is nested in the Watts form, so the absent gpu rail is left out inside it.
  EXPECT_NE(text.find(R"("railPowerWatts":{"cpu":2.0,"ane":0.5})"), std::string::npos) << text;
  EXPECT_EQ(SystemSignals::fromJson(json::parse(text)), full);

  // Explicit nulls read the same as missing optional fields.
  auto withNulls = json::parse(json::dump(signals.toJson()));
  withNulls["socTemperatureCelsius"] = nullptr;
  withNulls["railPowerWatts"] = nullptr;
  EXPECT_EQ(SystemSignals::fromJson(withNulls), signals);

  for (const char* bad : {R"("thermalState":4)", R"("thermalState":-1)", R"("thermalState":1.5)"}) {
    std::string document = json::dump(signals.toJson());
    // 16 is the length of the "thermalState":1 text being replaced, so each bad value substitutes
    // exactly that pair.
    document.replace(document.find(R"("thermalState":1)"), 16, bad);
    EXPECT_THROW(SystemSignals::fromJson(json::parse(document)), JsonError) << bad;
  }
  auto missing = json::parse(json::dump(signals.toJson()));
  // coreCount is required; without it reading throws.
  missing.erase("coreCount");
  EXPECT_THROW(SystemSignals::fromJson(missing), JsonError);
  signals.loadAverage5 = NAN;
  // A NaN load average makes toJson itself throw.
  EXPECT_THROW(signals.toJson(), JsonError);
}

TEST(SocTemperatureTest, ReadsTheDieSensorOfAFixtureTree) {
  // k10temp Tdie (58) wins over the hotter nvme (70); the 150 reading, the TCAL sensor and malformed inputs count
  // for nothing.
  EXPECT_EQ(SoCTemperature::read(fixturesDir() / "hwmon"), 58.0);
  // readAll keeps every reading, the out-of-range and calibration ones included, and labels an
  // unnamed sensor with an empty string; filtering is left to hottest.
  auto all = HwmonTemperature::readAll(fixturesDir() / "hwmon");
  std::vector<HwmonTemperature> expected{{"k10temp Tctl", 61.25}, {"k10temp Tdie", 58}, {"nvme Composite", 70},
                                         {"acpitz", 150},         {"", 35.5},           {"calib TCAL", 40}};
  EXPECT_EQ(all, expected);
  TempDir empty;
  // An empty tree gives no temperature.
  EXPECT_EQ(SoCTemperature::read(empty.path()), std::nullopt);
}

TEST(SocTemperatureTest, HottestRules) {
  struct Case {
    const char* what;
    std::vector<HwmonTemperature> readings;
    std::optional<double> celsius;
  };
  // A die sensor (label containing Tdie in any case) wins over hotter others, and the hottest die
  // wins among them. Only readings strictly between -50 and 150 count. Labels containing TCAL in
  // any case are skipped even when they also name the die. NaN and empty input give nullopt.
  const Case cases[] = {
      {"die beats a hotter other sensor", {{"a Tdie", 60}, {"b", 80}, {"c tdie", 65}}, 65},
      {"no die sensor: hottest overall", {{"a", 60}, {"b", 80}}, 80},
      {"bounds are exclusive", {{"a", -50}, {"b", 150}, {"c", 149.9}}, 149.9},
      {"calibration skipped in any case", {{"x TCAL", 90}, {"y tcal", 95}, {"z", 30}}, 30},
      {"a die sensor that is also calibration is skipped", {{"tdie tcal", 90}, {"z", 30}}, 30},
      {"nothing counts", {{"a", 200}, {"b", NAN}}, std::nullopt},
      {"no readings", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SoCTemperature::hottest(c.readings), c.celsius);
  }
}

}  // namespace
}  // namespace quelvaris
