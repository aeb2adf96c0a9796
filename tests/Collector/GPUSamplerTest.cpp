/*
 * Exercises the GPU sampler against fixture and temporary /proc-style trees holding DRM
 * descriptors, fdinfo text and stat lines. `GPUSampler::read` takes a `DrmClientReader` and the
 * same root, and the reader is kept across calls so that later reads can reuse descriptors it has
 * already seen. Table-driven cases pin down `aggregate`, `parseFdinfo` and `parseCreatorPID`. The
 * last test round-trips `DeviceSnapshot` through JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Collector/GPUSampler.h"
#include "Foundation/Json.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

TEST(GPUSamplerTest, ReadsClientsAndDeviceFiguresOfAFixtureTree) {
  auto root = testing::fixturesDir() / "drm";
  DrmClientReader clients(root);
  auto reading = GPUSampler::read(clients, root);
  // 100: one client, two engines; 200: one client behind two descriptors, counted once; 300: one of its clients
  // has a malformed engine line, so the process is left out; 400: a client with no engine lines counts 0; 500: a
  // descriptor whose fdinfo names no client.
  std::unordered_map<std::int32_t, std::uint64_t> expected{{100, 1'000'250}, {200, 5'000}, {400, 0}};
  EXPECT_EQ(reading.gpuTimeByPID, expected);
  // The JSON test below shows the field order: device, renderer and tiler utilization percent,
  // then in-use system memory bytes. So this expects 37% device use and 1 MiB in use.
  EXPECT_EQ(reading.device, (GPUSampler::DeviceSnapshot{37, 0, 0, 1'048'576}));
  // A second read over the remembered descriptors gives the same answer.
  EXPECT_EQ(GPUSampler::read(clients, root), reading);
}

TEST(GPUSamplerTest, DescriptorsOpenedOrClosedBetweenReadsAreNoticed) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // The fixture is copied so the test can change it without touching the shared tree.
  // `copy_symlinks` keeps the fd entries as links instead of following them to the device nodes.
  fs::copy(testing::fixturesDir() / "drm", dir.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  DrmClientReader clients(dir.path());
  ASSERT_EQ(GPUSampler::read(clients, dir.path()).gpuTimeByPID.at(100), 1'000'250u);

  // Process 100 closes its client and opens another one on a new descriptor.
  fs::remove(dir / "proc/100/fd/3");
  // A descriptor counts as a client when it links to a render node and its fdinfo carries a client
  // id, so both files are written.
  fs::create_symlink("/dev/dri/renderD128", dir / "proc/100/fd/11");
  std::ofstream(dir / "proc/100/fdinfo/11")
      << "drm-pdev:\t0000:03:00.0\ndrm-client-id:\t77\ndrm-engine-gfx:\t64 ns\n";
  // Process 400 goes away.
  fs::remove_all(dir / "proc/400");
  auto reading = GPUSampler::read(clients, dir.path());
  // Only the new client's 64 ns remains, so the removed descriptor 3 no longer contributes.
  EXPECT_EQ(reading.gpuTimeByPID.at(100), 64u);
  EXPECT_FALSE(reading.gpuTimeByPID.contains(400));
}

TEST(GPUSamplerTest, ADescriptorNumberReusedForAClientOrAReusedIdIsFound) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  fs::copy(testing::fixturesDir() / "drm", dir.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Field 22 of a proc stat line is the start time. Changing it makes the same pid look like a
  // different process.
  auto writeStat = [&](std::int32_t pid, std::uint64_t startTicks) {
    std::ofstream(dir / "proc" / std::to_string(pid) / "stat")
        << pid << " (app) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << startTicks << " 0 0\n";
  };
  // Swaps an existing descriptor number for a render-node link with a fresh fdinfo worth 7 ns.
  auto reuseAsClient = [&](std::int32_t pid, int number, std::uint64_t clientId) {
    const fs::path process = dir / "proc" / std::to_string(pid);
    fs::remove(process / "fd" / std::to_string(number));
    fs::create_symlink("/dev/dri/renderD128", process / "fd" / std::to_string(number));
    std::ofstream(process / "fdinfo" / std::to_string(number))
        << "drm-pdev:\t0000:03:00.0\ndrm-client-id:\t" << clientId << "\ndrm-engine-gfx:\t7 ns\n";
  };
  writeStat(100, 500);
  writeStat(500, 600);
  // The manual clock decides when the reader's cached descriptor links are read again.
  ManualClock clock(Date{1'000});
  DrmClientReader clients(dir.path(), clock);
  auto first = GPUSampler::read(clients, dir.path());
  ASSERT_EQ(first.gpuTimeByPID.at(100), 1'000'250u);
  // In the fixture, process 500's descriptor names no client.
  ASSERT_FALSE(first.gpuTimeByPID.contains(500));

  // Process 100 closes its socket and opens a client under the same number; id 500 now belongs to a new process
  // whose descriptor 2 is a client.
  reuseAsClient(100, 5, 81);
  reuseAsClient(500, 2, 82);
  // The start time moves from 600 to 700, so pid 500 is treated as a new process and its
  // descriptors are read at once, giving 7.
  writeStat(500, 700);
  clock.advance(1);
  auto reading = GPUSampler::read(clients, dir.path());
  EXPECT_EQ(reading.gpuTimeByPID.at(500), 7u);
  EXPECT_EQ(reading.gpuTimeByPID.at(100), 1'000'250u);  // not yet: its links are re-read on the next full read

  // After `kRescan` has passed, descriptor 5 of process 100 is re-read: 1'000'250 + 7 = 1'000'257.
  clock.advance(DrmClientReader::kRescan.seconds);
  EXPECT_EQ(GPUSampler::read(clients, dir.path()).gpuTimeByPID.at(100), 1'000'257u);
}

TEST(GPUSamplerTest, NoDrmDevicesGiveAnEmptyReading) {
  testing::TempDir empty;
  DrmClientReader clients(empty.path());
  // A root with no DRM entries gives exactly the empty reading, not an error.
  EXPECT_EQ(GPUSampler::read(clients, empty.path()), GPUSampler::Reading::empty());
  // This machine's reading never fails, whatever it has.
  GPUSampler::read();
}

TEST(GPUSamplerTest, AggregationRules) {
  struct Case {
    const char* what;
    std::vector<DrmClient> clients;
    std::unordered_map<std::int32_t, std::uint64_t> times;
  };
  const std::uint64_t max = UINT64_MAX;
  // `DrmClient` fields are pid, device, client id, and time. A client is keyed by device plus id,
  // so id 9 on "a" is counted once, at pid 1, while id 9 on "a" and "b" adds up to 20. A process
  // is dropped if any client has no time or if its sum overflows: max + 1 drops pid 1, while pid
  // 2's lone max stays.
  const Case cases[] = {
      {"sums per process", {{1, "a", 1, 10}, {1, "a", 2, 5}, {2, "a", 3, 7}}, {{1, 15}, {2, 7}}},
      {"one bad client drops the process", {{1, "a", 1, 10}, {1, "a", 2, std::nullopt}, {2, "a", 3, 1}}, {{2, 1}}},
      {"zero time is listed", {{3, "a", 1, 0}}, {{3, 0}}},
      {"a shared client counts at its first process", {{1, "a", 9, 10}, {2, "a", 9, 10}}, {{1, 10}}},
      {"same id on another device is another client", {{1, "a", 9, 10}, {1, "b", 9, 10}}, {{1, 20}}},
      {"overflow drops the process", {{1, "a", 1, max}, {1, "a", 2, 1}, {2, "a", 3, max}}, {{2, max}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GPUSampler::aggregate(c.clients), c.times);
  }
}

TEST(GPUSamplerTest, FdinfoParsing) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<DrmClient> client;
  };
  // Engine times are summed only with an ns unit: 10 + 32 = 42, and the capacity line is not a
  // time. A missing or malformed client id rejects the whole text. A bad unit or an overflow
  // (2^64−1 + 1) keeps the client but leaves its time empty.
  const Case cases[] = {
      {"engines summed, capacity ignored",
       "drm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t5\ndrm-engine-render:\t10 ns\n"
       "drm-engine-video:\t32 ns\ndrm-engine-capacity-video:\t2\n",
       DrmClient{4, "0000:00:02.0", 5, 42}},
      {"driver names the device without a pdev", "drm-driver: v3d\ndrm-client-id: 1\n", DrmClient{4, "v3d", 1, 0}},
      {"no client id", "pos:\t0\ndrm-engine-render:\t10 ns\n", std::nullopt},
      {"malformed client id", "drm-client-id:\tx1\n", std::nullopt},
      {"engine without unit", "drm-client-id: 1\ndrm-engine-render: 10\n", DrmClient{4, "", 1, std::nullopt}},
      {"engine in another unit", "drm-client-id: 1\ndrm-engine-render: 10 us\n", DrmClient{4, "", 1, std::nullopt}},
      {"engine sum overflows",
       "drm-client-id: 1\ndrm-engine-a: 18446744073709551615 ns\ndrm-engine-b: 1 ns\n",
       DrmClient{4, "", 1, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DrmClientReader::parseFdinfo(4, c.text), c.client);
  }
}

TEST(GPUSamplerTest, CreatorPID) {
  // Only the exact lowercase form "pid N, " with N from 1 through 2147483647 yields a pid. Zero, a
  // missing comma, a missing space after the comma, and values above INT32_MAX all give nothing.
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"pid 123, WindowServer", 123}, {"pid 0, x", std::nullopt},        {"pid 123 x", std::nullopt},
      {"pid , x", std::nullopt},      {"PID 5, x", std::nullopt},        {"pid 2147483647, x", 2147483647},
      {"pid 2147483648, x", std::nullopt}, {"pid 12,x", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& [text, pid] : cases) {
    EXPECT_EQ(GPUSampler::parseCreatorPID(text), pid) << text;
  }
}

TEST(GPUSamplerTest, DeviceSnapshotJson) {
  GPUSampler::DeviceSnapshot snapshot{12.5, 3, 0, 1024};
  auto json = snapshot.toJson();
  EXPECT_EQ(json::dump(json),
            R"({"deviceUtilizationPercent":12.5,"rendererUtilizationPercent":3.0,"tilerUtilizationPercent":0.0,)"
            R"("inUseSystemMemoryBytes":1024})");
  EXPECT_EQ(GPUSampler::DeviceSnapshot::fromJson(json::parse(json::dump(json))), snapshot);
  // The memory field is missing, so parsing throws.
  EXPECT_THROW(GPUSampler::DeviceSnapshot::fromJson(json::parse(
                   R"({"deviceUtilizationPercent":1,"rendererUtilizationPercent":1,"tilerUtilizationPercent":1})")),
               JsonError);
  // NaN cannot be written as JSON, so serialization throws.
  EXPECT_THROW(GPUSampler::DeviceSnapshot{NAN}.toJson(), JsonError);
}

}  // namespace
}  // namespace quelvaris
