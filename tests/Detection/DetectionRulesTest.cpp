/*
 * Gtest cases drive each DetectionRules function with synthetic histories built by history. Their
 * samples share one identity, their timestamps are a fixed interval apart, and a callback fills
 * their counters. Rates come from differences between neighbouring cumulative counters, so each
 * helper picks increments that give round percentages or MiB per second. The expected curves,
 * baselines and deviations are traced from those increments. The last test tabulates
 * liveConditionActive, where nullopt means the rule cannot judge the given history.
 */
#include "Detection/DetectionRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Collector/Collector.h"

namespace quelvaris {
namespace {

using DetectionRules::History;

// The rules report disk, network and memory magnitudes in these units, as the expected curves
// show.
constexpr std::uint64_t kMiB = 1048576;

// All samples share this identity, so no history looks restarted until the sustained CPU test
// alters one start time.
ProcessIdentity identity() { return ProcessIdentity{77, 1000, "worker", std::nullopt, std::nullopt, InstallSource::other, false}; }

// `count` samples `interval` seconds apart, each shaped by `fill(index, sample)`.
History history(int count, double interval, const std::function<void(int, ProcessSample&)>& fill) {
  History samples;
  for (int i = 0; i < count; ++i) {
    ProcessSample sample;
    sample.identity = identity();
    // Timestamps start at a fixed date, so count samples span (count - 1) x interval seconds.
    sample.timestamp = Date{700000000 + interval * i};
    fill(i, sample);
    samples.push_back(sample);
  }
  return samples;
}

// CPU time grows by secondsPerInterval each step, so use is secondsPerInterval / interval: 54 over
// 60 and 135 over 150 are both 90%.
History cpuHistory(int count, double interval, double secondsPerInterval) {
  return history(count, interval, [&](int i, ProcessSample& s) { s.cpuTimeSeconds = 10 + secondsPerInterval * i; });
}

// count is the number of observations behind the baseline; the disk tests show 2 is too few to
// judge and 3 enough.
SelectedBaseline baseline(double median, double mad, std::int64_t count) {
  return SelectedBaseline{RobustStats{median, mad, count}, false};
}

TEST(DetectionRulesTest, DownsampleKeepsEvenlySpacedValues) {
  auto ramp = [](int n) {
    std::vector<double> values;
    for (int i = 0; i < n; ++i) values.push_back(i);
    return values;
  };
  // A limit at or above the length, or a limit of 0, returns the values unchanged. 121 values cut
  // to 120 keep the first 120, and 240 keep every second value, 0 through 238.
  EXPECT_EQ(DetectionRules::downsample(ramp(120), 120), ramp(120));
  EXPECT_EQ(DetectionRules::downsample(ramp(5), 0), ramp(5));
  EXPECT_EQ(DetectionRules::downsample(ramp(121), 120), ramp(120));
  const auto halved = DetectionRules::downsample(ramp(240), 120);
  ASSERT_EQ(halved.size(), 120u);
  EXPECT_EQ(halved[1], 2);
  EXPECT_EQ(halved.back(), 238);
}

TEST(DetectionRulesTest, InstantaneousCPUPercentAndTheWindowItMustCover) {
  // Every interval here is 90%, so any positive second argument up to INT64_MAX gives 90. A second
  // argument of 0, or a lone sample, gives nothing.
  const auto samples = cpuHistory(10, 60, 54);
  EXPECT_DOUBLE_EQ(*DetectionRules::instantaneousCPUPercent(samples, 9), 90);
  EXPECT_DOUBLE_EQ(*DetectionRules::instantaneousCPUPercent(samples, INT64_MAX), 90);
  EXPECT_DOUBLE_EQ(*DetectionRules::instantaneousCPUPercent(samples, 1), 90);
  EXPECT_FALSE(DetectionRules::instantaneousCPUPercent(samples, 0));
  EXPECT_FALSE(DetectionRules::instantaneousCPUPercent({samples.front()}, 3));
  // 540 seconds of history do not cover the 1500-second window.
  EXPECT_FALSE(DetectionRules::sustainedCPUAnomaly(samples, std::nullopt, std::nullopt, DetectionThresholds{}));
}

TEST(DetectionRulesTest, SustainedCPUOverTheWindowWithGapsAndDeviation) {
  const DetectionThresholds thresholds;
  auto busy = cpuHistory(11, 150, 135);  // 90% over 1500 seconds
  // (90 - 10) / (5 x 1.4826) is about 10.79 MADs, where 1.4826 scales a MAD to a standard
  // deviation. baselineValue echoes the 12.5 passed in, not the median.
  const auto anomaly = DetectionRules::sustainedCPUAnomaly(busy, 12.5, RobustStats{10, 5, 40}, thresholds);
  ASSERT_TRUE(anomaly);
  EXPECT_EQ(anomaly->kind, Anomaly::Kind::sustainedCPU);
  EXPECT_EQ(anomaly->magnitudeCurve, std::vector<double>(10, 90.0));
  EXPECT_EQ(anomaly->baselineValue, 12.5);
  EXPECT_DOUBLE_EQ(*anomaly->baselineDeviation, (90 - 10) / (5 * 1.4826));
  EXPECT_EQ(anomaly->windowSeconds, 1500);
  EXPECT_EQ(anomaly->detectedAt, busy.back().timestamp);
  EXPECT_EQ(anomaly->drivingMetric, "cpu_percent");
  EXPECT_EQ(anomaly->confidence, (Confidence{1.0, Confidence::Level::high}));
  // Without long-run stats the anomaly still fires but carries no deviation.
  EXPECT_FALSE(DetectionRules::sustainedCPUAnomaly(busy, std::nullopt, std::nullopt, thresholds)->baselineDeviation);

  // One 400-second interval inside the window spoils the curve.
  auto gapped = busy;
  // Shifting samples 5 onward by 250 seconds stretches only the step from sample 4 to sample 5.
  for (std::size_t i = 5; i < gapped.size(); ++i) gapped[i].timestamp = gapped[i].timestamp.addingSeconds(250);
  EXPECT_FALSE(DetectionRules::sustainedCPUAnomaly(gapped, std::nullopt, std::nullopt, thresholds));
  // A restarted process (another identity) inside the window spoils it too.
  auto restarted = busy;
  restarted[3].identity.startAbsTime = 5;
  EXPECT_FALSE(DetectionRules::sustainedCPUAnomaly(restarted, std::nullopt, std::nullopt, thresholds));
  // Below the threshold.
  EXPECT_FALSE(DetectionRules::sustainedCPUAnomaly(cpuHistory(11, 150, 100), std::nullopt, std::nullopt, thresholds));
}

TEST(DetectionRulesTest, WindowEdgeCutsOnlyTheAverage) {
  DetectionThresholds thresholds;
  thresholds.diskWindow = 600;
  thresholds.maximumSampleGap = 400;
  thresholds.diskFloorBytesPerSecond = 0;
  // Three samples 400 seconds apart: rates 1 MiB/s (older interval) and 3 MiB/s (newer).
  const auto samples = history(3, 400, [](int i, ProcessSample& s) {
    // Cumulative writes start at 1 MiB, then add 400 MiB and 1200 MiB over the two 400-second
    // intervals.
    const std::uint64_t written[] = {kMiB, kMiB + 400 * kMiB, kMiB + 400 * kMiB + 1200 * kMiB};
    s.diskBytesWritten = written[i];
  });
  // The 600-second window reaches 200 seconds into the older interval. The curve keeps both full
  // rates, while the average weights them by 400 and 200 seconds.
  const auto anomaly = DetectionRules::diskThrashAnomaly(samples, baseline(0, 0, 5), thresholds);
  ASSERT_TRUE(anomaly);
  EXPECT_EQ(anomaly->magnitudeCurve, (std::vector<double>{1, 3}));
  // The average (3 x 400 + 1 x 200) / 600 MiB/s lies above a zero-MAD median of 2 MiB/s...
  EXPECT_EQ(anomaly->baselineDeviation, INFINITY);
  // ...and equals exactly a median of 7/3 MiB/s, so nothing fires there.
  const double average = (3.0 * 400 + 1.0 * 200) / 600 * kMiB;
  // Equality with the median does not fire, so the average must lie strictly above it.
  EXPECT_FALSE(DetectionRules::diskThrashAnomaly(samples, baseline(average, 0, 5), thresholds));
}

TEST(DetectionRulesTest, CounterPairsNeedAMeasuredOlderValue) {
  DetectionThresholds thresholds;
  thresholds.diskFloorBytesPerSecond = 0;
  thresholds.diskWindow = 60;
  auto pair = [](std::uint64_t olderRead, std::uint64_t olderWritten) {
    return history(2, 60, [&](int i, ProcessSample& s) {
      s.diskBytesRead = i == 0 ? olderRead : olderRead + kMiB;
      s.diskBytesWritten = i == 0 ? olderWritten : olderWritten + kMiB;
    });
  };
  // Both older counters at 0 count as unmeasured and give no rate; one nonzero older counter is
  // enough for the pair to be used.
  EXPECT_FALSE(DetectionRules::diskThrashAnomaly(pair(0, 0), baseline(0, 0, 3), thresholds));
  EXPECT_TRUE(DetectionRules::diskThrashAnomaly(pair(0, 5), baseline(0, 0, 3), thresholds));
  EXPECT_TRUE(DetectionRules::diskThrashAnomaly(pair(5, 0), baseline(0, 0, 3), thresholds));
  // Too young a baseline finds nothing however high the rate.
  EXPECT_FALSE(DetectionRules::diskThrashAnomaly(pair(5, 5), baseline(0, 0, 2), thresholds));
}

TEST(DetectionRulesTest, DiskAtExactlyTheFloorFiresInMebibytes) {
  const DetectionThresholds thresholds;
  const auto samples = history(11, 60, [](int i, ProcessSample& s) {
    // Reads start at 1 so the oldest counter counts as measured, then grow 2400 MiB per 60
    // seconds, a steady 40 MiB/s. A median of kMiB bytes is reported as 1.0, in MiB/s, over ten
    // intervals.
    s.diskBytesRead = 1 + static_cast<std::uint64_t>(i) * 60 * 40 * kMiB;
  });
  const auto anomaly = DetectionRules::diskThrashAnomaly(samples, baseline(kMiB, kMiB, 10), thresholds);
  ASSERT_TRUE(anomaly);
  EXPECT_EQ(anomaly->magnitudeCurve, std::vector<double>(10, 40.0));
  EXPECT_EQ(anomaly->baselineValue, 1.0);
  EXPECT_EQ(anomaly->drivingMetric, "disk_bytes_per_sec");
  EXPECT_EQ(anomaly->windowSeconds, 600);
}

// Energy of 60e9 nJ per 60-second interval is 60 J, or 1 W, and 6e9 nJ is 0.1 W. An energy of 0
// leaves every sample unmeasured.
History wakeupHistory(double wakeupsPerSecond, double cpuPercent, std::uint64_t energyPerInterval) {
  return history(11, 60, [&](int i, ProcessSample& s) {
    s.interruptWakeups = 1 + static_cast<std::uint64_t>(wakeupsPerSecond * 60 * i);
    s.cpuTimeSeconds = cpuPercent / 100 * 60 * i;
    s.energyNanojoules = energyPerInterval == 0 ? 0 : 1 + energyPerInterval * static_cast<std::uint64_t>(i);
  });
}

TEST(DetectionRulesTest, WakeupsNeedFloorDeviationAndCorroboration) {
  const DetectionThresholds thresholds;
  const auto base = baseline(20, 10, 10);
  struct Case {
    const char* name;
    History history;
    bool fires;
  };
  // The floor is 150 wakeups per second. Without energy figures processor use decides: 3% fires
  // and 2% does not. With energy figures power decides, so 1 W fires at 0% processor and 0.1 W
  // does not at 50%.
  const Case cases[] = {
      {"below the floor", wakeupHistory(149, 50, 0), false},
      {"at the floor, 3% processor", wakeupHistory(150, 3, 0), true},
      {"at the floor, 2% processor", wakeupHistory(150, 2, 0), false},
      {"power of 1 W", wakeupHistory(150, 0, 60'000'000'000ULL), true},
      {"power of 0.1 W", wakeupHistory(150, 50, 6'000'000'000ULL), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectionRules::wakeupsAnomaly(c.history, base, thresholds).has_value(), c.fires);
  }
  // Energy figures present in the window but one unmeasured older value: no power curve, and no fallback.
  auto partlyMeasured = wakeupHistory(150, 50, 60'000'000'000ULL);
  partlyMeasured[5].energyNanojoules = 0;
  EXPECT_FALSE(DetectionRules::wakeupsAnomaly(partlyMeasured, base, thresholds));

  const auto anomaly = DetectionRules::wakeupsAnomaly(wakeupHistory(150, 3, 0), base, thresholds);
  // The 150 per second rate less the median of 20, divided by a MAD of 10 x 1.4826.
  EXPECT_NEAR(*anomaly->baselineDeviation, 130 / 14.826, 1e-9);
  EXPECT_EQ(anomaly->baselineValue, 20);
  EXPECT_EQ(anomaly->kind, Anomaly::Kind::energyWakeups);
}

TEST(DetectionRulesTest, GpuAndNetworkRules) {
  const DetectionThresholds thresholds;
  const double secondsPerTick = 1e-9;
  // 30e9 ticks per 60 seconds at 1e-9 seconds per tick is 30 seconds of GPU time per minute, 50%.
  const auto gpu = history(11, 60, [](int i, ProcessSample& s) { s.gpuTimeMachAbs = 1 + 30'000'000'000ULL * i; });
  const auto anomaly = DetectionRules::gpuSaturationAnomaly(gpu, baseline(5, 1, 3), thresholds, secondsPerTick);
  ASSERT_TRUE(anomaly);
  EXPECT_DOUBLE_EQ(anomaly->magnitudeCurve.front(), 50);
  EXPECT_EQ(anomaly->baselineValue, 5);
  // A median equal to the 50% rate with a MAD of 0 does not fire.
  EXPECT_FALSE(DetectionRules::gpuSaturationAnomaly(gpu, baseline(50, 0, 3), thresholds, secondsPerTick));

  const auto net = history(11, 60, [](int i, ProcessSample& s) {
    // Inbound 20 MiB/s and outbound 10 MiB/s add into one 30 MiB/s curve.
    s.netBytesIn = 1 + static_cast<std::uint64_t>(i) * 60 * 20 * kMiB;
    s.netBytesOut = static_cast<std::uint64_t>(i) * 60 * 10 * kMiB;
  });
  const auto heavy = DetectionRules::networkThroughputAnomaly(net, baseline(kMiB, kMiB, 3), thresholds);
  ASSERT_TRUE(heavy);
  EXPECT_EQ(heavy->magnitudeCurve.front(), 30);
  EXPECT_EQ(heavy->drivingMetric, "net_bytes_per_sec");
}

TEST(DetectionRulesTest, CpuTimeRatioAndChronicCPU) {
  DetectionThresholds thresholds;
  ProcessSample sample;
  sample.identity = identity();
  // 10800 CPU seconds over 21600 seconds of uptime is 50%, and the window is the whole uptime.
  // With one second less uptime nothing fires though the ratio rises, so 21600 seconds is the
  // minimum uptime under default thresholds.
  sample.uptimeSeconds = 21600;
  sample.cpuTimeSeconds = 10800;
  const auto ratio = DetectionRules::cpuTimeRatioAnomaly(sample, thresholds);
  ASSERT_TRUE(ratio);
  EXPECT_EQ(ratio->magnitudeCurve, std::vector<double>{50});
  EXPECT_EQ(ratio->windowSeconds, 21600);
  sample.uptimeSeconds = 21599;
  EXPECT_FALSE(DetectionRules::cpuTimeRatioAnomaly(sample, thresholds));

  const auto busy = cpuHistory(11, 150, 90);  // 60%
  const RobustStats longRun{55, 5, 3};
  // With the last sample and a long-run count of 3 it fires. It reports the long-run median, no
  // deviation, and a corroboration flag, which ConfidenceEngine turns into a lower score. busy[9],
  // a count of 2 or a median of 45 find nothing.
  const auto chronic = DetectionRules::chronicCPUAnomaly(longRun, busy.back(), busy, thresholds);
  ASSERT_TRUE(chronic);
  EXPECT_EQ(chronic->kind, Anomaly::Kind::sustainedCPU);
  EXPECT_TRUE(chronic->requiresCorroboration);
  EXPECT_EQ(chronic->baselineValue, 55);
  EXPECT_FALSE(chronic->baselineDeviation);
  EXPECT_EQ(chronic->magnitudeCurve, std::vector<double>(10, 60.0));
  EXPECT_FALSE(DetectionRules::chronicCPUAnomaly(longRun, busy[9], busy, thresholds));
  EXPECT_FALSE(DetectionRules::chronicCPUAnomaly(RobustStats{55, 5, 2}, busy.back(), busy, thresholds));
  EXPECT_FALSE(DetectionRules::chronicCPUAnomaly(RobustStats{45, 5, 9}, busy.back(), busy, thresholds));
}

History memoryHistory(const std::vector<std::uint64_t>& residentMiB, const std::vector<std::uint64_t>& footprintMiB = {}) {
  // The values are spread over exactly 1800 seconds whatever their count. Footprints are set only
  // when a list is given.
  const double interval = 1800.0 / static_cast<double>(residentMiB.size() - 1);
  return history(static_cast<int>(residentMiB.size()), interval, [&](int i, ProcessSample& s) {
    s.residentBytes = residentMiB[static_cast<std::size_t>(i)] * kMiB;
    if (!footprintMiB.empty()) s.physFootprintBytes = footprintMiB[static_cast<std::size_t>(i)] * kMiB;
  });
}

TEST(DetectionRulesTest, LeakRules) {
  const DetectionThresholds thresholds;
  const auto steady = memoryHistory({512, 640, 768, 896, 1024});
  // 512 to 1024 MiB rises at every step and doubles, so it fires with the first value as its
  // baseline.
  const auto leak = DetectionRules::rssLeakAnomaly(steady, thresholds);
  ASSERT_TRUE(leak);
  EXPECT_EQ(leak->baselineValue, 512);
  EXPECT_EQ(leak->magnitudeCurve, (std::vector<double>{512, 640, 768, 896, 1024}));
  EXPECT_EQ(leak->windowSeconds, 1800);
  // A dip to 570 breaks the steady rise. 511 to 1022 doubles but starts below the 512 MiB floor,
  // and 512 to 1023 falls one MiB short of doubling.
  EXPECT_FALSE(DetectionRules::rssLeakAnomaly(memoryHistory({512, 640, 570, 896, 1024}), thresholds));
  EXPECT_FALSE(DetectionRules::rssLeakAnomaly(memoryHistory({511, 640, 768, 896, 1022}), thresholds));
  EXPECT_FALSE(DetectionRules::rssLeakAnomaly(memoryHistory({512, 640, 768, 896, 1023}), thresholds));

  // Footprints measured: the footprint series and the 256 MiB floor.
  const auto footprint = DetectionRules::footprintLeakAnomaly(
      memoryHistory({100, 100, 100, 100, 100, 100}, {256, 300, 350, 400, 480, 520}), baseline(300, 10, 9), thresholds);
  // Footprints 256 to 520 MiB more than double from the 256 MiB floor; the deviation compares the
  // last footprint, 520, with the median 300.
  ASSERT_TRUE(footprint);
  EXPECT_EQ(footprint->baselineValue, 256);
  EXPECT_DOUBLE_EQ(*footprint->baselineDeviation, (520 - 300) / (10 * 1.4826));
  // Tail check with 6 values uses index 4: 480 x 1.05 = 504 <= 520 passes; a flat tail does not.
  EXPECT_FALSE(DetectionRules::footprintLeakAnomaly(
      memoryHistory({100, 100, 100, 100, 100, 100}, {256, 300, 350, 400, 515, 520}), std::nullopt, thresholds));
  // One footprint of 0: resident memory and its 512 MiB floor decide.
  EXPECT_FALSE(DetectionRules::footprintLeakAnomaly(
      memoryHistory({100, 100, 100, 100, 100, 100}, {256, 300, 0, 400, 480, 520}), std::nullopt, thresholds));
  // With a zero footprint, resident memory of 512 to 1100 MiB starts at the floor and doubles, so
  // it fires.
  EXPECT_TRUE(DetectionRules::footprintLeakAnomaly(memoryHistory({512, 700, 1100}, {256, 0, 600}), std::nullopt,
                                                   thresholds));
}

TEST(DetectionRulesTest, CeilingAndHungApp) {
  const DetectionThresholds thresholds;
  ProcessSample sample;
  // 2^34 bytes is 16384 MiB; a single sample is judged, so the window is 0.
  sample.residentBytes = 1ULL << 34;
  const auto ceiling = DetectionRules::rssCeilingAnomaly(sample, thresholds);
  ASSERT_TRUE(ceiling);
  EXPECT_EQ(ceiling->magnitudeCurve, std::vector<double>{16384});
  EXPECT_EQ(ceiling->windowSeconds, 0);
  // A nonzero footprint, even one byte, is judged instead of the resident size.
  sample.physFootprintBytes = 1;
  EXPECT_FALSE(DetectionRules::rssCeilingAnomaly(sample, thresholds));

  // Exactly 30 seconds unresponsive at a 30-second limit fires, and the 200-point curve is
  // downsampled to 120; 29.9 or NaN find nothing.
  const auto hung = DetectionRules::hungAppAnomaly(identity(), 30, 30, std::vector<double>(200, 1.0), Date{5});
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->magnitudeCurve.size(), 120u);
  EXPECT_EQ(hung->drivingMetric, "unresponsive_seconds");
  EXPECT_FALSE(DetectionRules::hungAppAnomaly(identity(), 29.9, 30, {}, Date{5}));
  EXPECT_FALSE(DetectionRules::hungAppAnomaly(identity(), std::nan(""), 30, {}, Date{5}));
}

TEST(DetectionRulesTest, LiveConditionTable) {
  const DetectionThresholds thresholds;
  using Kind = Anomaly::Kind;
  // 30 CPU seconds per 60-second interval is 50%.
  const auto busy = cpuHistory(5, 60, 30);
  // Six samples put 360 seconds between neighbours, the largest gap the live check accepts.
  const auto growing = memoryHistory({512, 540, 570, 600, 650, 700});
  // The zero footprint at index 4 sends the live check to resident memory, 600 to 800 MiB.
  const auto grownFootprint = memoryHistory({600, 620, 650, 700, 750, 800}, {100, 100, 100, 100, 0, 300});
  const auto disk = history(2, 60, [](int i, ProcessSample& s) { s.diskBytesRead = 1 + i * 60 * 40 * kMiB; });
  const auto slowDisk = history(2, 400, [](int i, ProcessSample& s) { s.diskBytesRead = 1 + i * 400 * 40 * kMiB; });
  const auto wakeups = wakeupHistory(200, 5, 0);
  struct Case {
    const char* name;
    Kind kind;
    History history;
    std::optional<bool> answer;
  };
  // nullopt covers too few samples, an empty history, counters never measured such as network and
  // GPU, and hung and novel kinds even on a busy history.
  const Case cases[] = {
      {"busy CPU", Kind::sustainedCPU, busy, true},
      {"CPU time ratio, too short", Kind::cpuTimeRatio, {busy.front()}, std::nullopt},
      {"resident growing", Kind::rssLeak, growing, true},
      {"footprint pair with a zero falls back to resident", Kind::memoryLeakFootprint, grownFootprint, true},
      {"ceiling, empty", Kind::rssCeiling, {}, std::nullopt},
      {"ceiling, small", Kind::rssCeiling, growing, false},
      {"hung", Kind::appHung, busy, std::nullopt},
      {"novel", Kind::novelProcess, busy, std::nullopt},
      {"disk at the floor", Kind::diskThrash, disk, true},
      {"disk, 400-second interval", Kind::diskThrash, slowDisk, std::nullopt},
      {"network unmeasured", Kind::networkThroughput, disk, std::nullopt},
      {"wakeups without energy, busy", Kind::energyWakeups, wakeups, true},
      {"gpu unmeasured", Kind::gpuSaturation, busy, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectionRules::liveConditionActive(c.kind, c.history, thresholds), c.answer);
  }
}

}  // namespace
}  // namespace quelvaris
