#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/ResourceBundle.h"
#include "Foundation/Sleeper.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

TEST(SleeperTest, SystemSleeperWakesOnStopRequest) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  EXPECT_FALSE(SystemSleeper::shared().sleep(60, stop.get_token()));
  stopper.join();
  EXPECT_FALSE(SystemSleeper::shared().sleep(1, stop.get_token()));
  EXPECT_TRUE(SystemSleeper::shared().sleep(0.001));
  EXPECT_TRUE(SystemSleeper::shared().sleep(-1));
  EXPECT_TRUE(SystemSleeper::shared().sleep(std::nan("")));
}

TEST(SleeperTest, WaitsBeyondTheClocksRangeEndOnlyOnAStopRequest) {
  for (double seconds : {9.3e9, 1e10, 1e300, std::numeric_limits<double>::infinity()}) {
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stop.request_stop();
    });
    EXPECT_FALSE(SystemSleeper::shared().sleep(seconds, stop.get_token())) << seconds;
    stopper.join();
  }
}

TEST(SleeperTest, ManualSleeperRecordsAndAdvancesItsClock) {
  ManualClock clock(Date{100});
  ManualSleeper sleeper(&clock);
  EXPECT_TRUE(sleeper.sleep(2));
  EXPECT_TRUE(sleeper.sleep(3.5));
  EXPECT_EQ(clock.now(), Date{105.5});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(sleeper.sleep(1, stop.get_token()));
  EXPECT_EQ(sleeper.requests(), (std::vector<double>{2, 3.5, 1}));
}

TEST(ResourceBundleTest, FirstCandidateHoldingTheBundleWins) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "second" / ResourceBundle::kBundleName);
  std::filesystem::create_directories(dir / "third" / ResourceBundle::kBundleName);
  const auto bundle = ResourceBundle::find({dir / "first", {}, dir / "second", dir / "third"});
  EXPECT_EQ(bundle.path(), dir / "second" / ResourceBundle::kBundleName);
  EXPECT_EQ(bundle.url("knowledge-map.json"), bundle.path() / "knowledge-map.json");
}

TEST(ResourceBundleTest, NoBundleAnywhereFailsWithItsText) {
  testing::TempDir dir;
  try {
    ResourceBundle::find({dir / "a", {}, dir.path()});
    FAIL() << "found a bundle";
  } catch (const ResourceBundle::NotFound& error) {
    EXPECT_STREQ(error.what(), "unable to find bundle named QuelvarisCore_QuelvarisCore");
  }
}

TEST(ResourceBundleTest, ModuleFindsTheBundleBesideTheProgramOnceForAllCallers) {
  std::vector<const ResourceBundle*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &ResourceBundle::module(); });
  for (auto& thread : threads) thread.join();
  for (const auto* bundle : seen) EXPECT_EQ(bundle, seen.front());
  EXPECT_EQ(seen.front()->path(), testing::binDir() / ResourceBundle::kBundleName);
  const auto candidates = ResourceBundle::defaultCandidates();
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], testing::binDir().parent_path() / "share" / "quelvaris");
  EXPECT_EQ(candidates[2], testing::binDir());
}

}  // namespace
}  // namespace quelvaris
