/*
 * Exercises RailPowerReader on a copy of the powercap fixture tree in a temporary directory: each
 * sample reads the energy counters, and a later sample turns their change over the elapsed seconds
 * into watts for the cpu, gpu and ane rails. Tests move counters between calls through
 * PowercapMachine::set, so each test depends on the order of its set and sample calls. The static
 * watts conversion and the Watts JSON form are checked on their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Collector/RailPowerReader.h"
#include "Foundation/Json.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

namespace fs = std::filesystem;
using Watts = RailPowerReader::Watts;

// A copy of the powercap fixture whose counters the test moves.
struct PowercapMachine {
  // Each machine owns its own copy, so tests never see another test's counter values.
  testing::TempDir dir;
  PowercapMachine() {
    fs::copy(testing::fixturesDir() / "powercap", dir.path(), fs::copy_options::recursive);
  }
  // Overwrites one zone's energy_uj counter, in microjoules, with a trailing newline.
  void set(const std::string& zone, std::uint64_t microjoules) {
    std::ofstream(dir / ("sys/class/powercap/" + zone + "/energy_uj")) << microjoules << "\n";
  }
};

TEST(RailPowerReaderTest, FirstCallIsAbsentThenPowerOverTheInterval) {
  PowercapMachine machine;
  RailPowerReader reader(machine.dir.path());
  // No earlier reading exists, so the first call returns nullopt while storing its readings as the
  // baseline.
  EXPECT_EQ(reader.sample(Date{100}), std::nullopt);
  machine.set("intel-rapl:0", 3'000'000);    // package: +2 J
  machine.set("intel-rapl:0:0", 1'600'000);  // core: not counted beside the package
  machine.set("intel-rapl:0:1", 700'000);    // uncore: +0.5 J
  machine.set("intel-rapl:1", 9'000'000);    // psys: not a rail we report
  // Package 2 J and uncore 0.5 J over the 2 s between samples give 1.0 W cpu and 0.25 W in the gpu
  // field; core is skipped because the package covers it, psys is not reported and ane stays
  // absent.
  EXPECT_EQ(reader.sample(Date{102}), (Watts{1.0, 0.25, std::nullopt}));
  // Counters that did not move give absent fields, yet the result itself is present.
  EXPECT_EQ(reader.sample(Date{104}), (Watts{}));
}

TEST(RailPowerReaderTest, SameTimeTwiceGivesAbsentAndStillReplacesTheSample) {
  PowercapMachine machine;
  RailPowerReader reader(machine.dir.path());
  reader.sample(Date{10});
  machine.set("intel-rapl:0", 2'000'000);
  // Zero elapsed time gives no result, yet the readings at time 10 become the new baseline:
  // 2,500,000 minus 2,000,000 uJ is 0.5 J over 1 s, so the next call gives 0.5 W.
  EXPECT_EQ(reader.sample(Date{10}), std::nullopt);
  machine.set("intel-rapl:0", 2'500'000);
  EXPECT_EQ(reader.sample(Date{11}), (Watts{0.5, std::nullopt, std::nullopt}));
  // A time earlier than the stored one also returns nullopt.
  EXPECT_EQ(reader.sample(Date{9}), std::nullopt);
}

TEST(RailPowerReaderTest, CounterWrapsAtItsRange) {
  PowercapMachine machine;
  // The counter starts 1,000,000 uJ below its range, then reads 3,000,000: the wrapped delta is 1
  // J plus 3 J, 4 J over 2 s, so 2.0 W.
  machine.set("intel-rapl:0", 262'143'328'850 - 1'000'000);
  RailPowerReader reader(machine.dir.path());
  reader.sample(Date{0});
  machine.set("intel-rapl:0", 3'000'000);
  EXPECT_EQ(reader.sample(Date{2}), (Watts{2.0, std::nullopt, std::nullopt}));
}

TEST(RailPowerReaderTest, CoreZoneStandsInWhenThereIsNoPackage) {
  PowercapMachine machine;
  // Removing the package zone's name file stops it being recognised, so the core zone supplies the
  // cpu value instead.
  fs::remove_all(machine.dir / "sys/class/powercap/intel-rapl:0/name");
  RailPowerReader reader(machine.dir.path());
  reader.sample(Date{0});
  machine.set("intel-rapl:0:0", 1'600'000);
  EXPECT_EQ(reader.sample(Date{1}), (Watts{1.0, std::nullopt, std::nullopt}));
}

TEST(RailPowerReaderTest, MissingCountersAreTriedOnce) {
  testing::TempDir dir;
  // An empty tree gives no counters to read, so every sample is nullopt.
  RailPowerReader reader(dir.path());
  EXPECT_EQ(reader.sample(Date{0}), std::nullopt);
  // Counters that appear later are not looked for again by this reader.
  fs::copy(testing::fixturesDir() / "powercap", dir.path(), fs::copy_options::recursive);
  EXPECT_EQ(reader.sample(Date{1}), std::nullopt);
  EXPECT_EQ(reader.sample(Date{2}), std::nullopt);
  // Nor does this machine's reader ever fail.
  RailPowerReader local;
  local.sample(Date{0});
  local.sample(Date{1});
}

TEST(RailPowerReaderTest, WattsFromChannelDeltas) {
  using Delta = RailPowerReader::ChannelDelta;
  struct Case {
    const char* what;
    std::vector<Delta> deltas;
    Watts watts;
  };
  // Each case divides by 2 s. nJ, uJ (either spelling), mJ and J are recognised: 2e9 nJ is 2 J, so
  // 1 W cpu; 1000 mJ is 0.5 W gpu; 4 J on ANE0 is 2 W ane. Same-rail channels are summed, so two 2
  // J cpu entries give 2 W. Unknown units, missing units, non-positive values and unknown names
  // add nothing, and a rail with nothing counted stays absent.
  const Case cases[] = {
      {"units", {{"CPU Energy", 2'000'000'000, "nJ"}, {"GPU Energy", 1'000, "mJ"}, {"ANE0", 4, "J"}}, {1, 0.5, 2}},
      {"micro in both spellings", {{"CPU Energy", 2'000'000, "uJ"}, {"CPU Energy", 2'000'000, "\u00b5J"}}, {2, {}, {}}},
      {"GPU0 alone still gives gpu", {{"GPU0", 4, "J"}}, {{}, 2, {}}},
      {"GPU0 and GPU Energy are summed", {{"GPU0", 4, "J"}, {"GPU Energy", 2, "J"}}, {{}, 3, {}}},
      {"ANE Energy and ANE0 are summed", {{"ANE Energy", 1, "J"}, {"ANE0", 1, "J"}}, {{}, {}, 1}},
      {"kJ and missing labels count nothing", {{"CPU Energy", 5, "kJ"}, {"GPU0", 5, std::nullopt}}, {}},
      {"values that are not positive count nothing", {{"CPU Energy", 0, "J"}, {"GPU0", -3, "J"}}, {}},
      {"unknown channel names count nothing", {{"DRAM", 10, "J"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RailPowerReader::watts(c.deltas, 2.0), c.watts);
  }
}

TEST(RailPowerReaderTest, WattsJson) {
  Watts watts{1.5, std::nullopt, 0.25};
  // Absent fields are left out of the JSON object rather than written as null.
  EXPECT_EQ(json::dump(watts.toJson()), R"({"cpu":1.5,"ane":0.25})");
  EXPECT_EQ(json::dump(Watts{}.toJson()), "{}");
  // Reading accepts null as absent, while a non-number value throws JsonError.
  EXPECT_EQ(Watts::fromJson(json::parse(R"({"cpu":1.5,"gpu":null,"ane":0.25})")), watts);
  EXPECT_THROW(Watts::fromJson(json::parse(R"({"cpu":"hot"})")), JsonError);
}

}  // namespace
}  // namespace quelvaris
