/*
 * Checks how ProcessIdentity splits a bundle identifier into a canonical form, a release channel
 * and a leaf, how install_source maps executable paths and raw texts to InstallSource values, that
 * equality takes every field into account, and that identities and ProcessSample values survive a
 * JSON round trip while malformed documents raise JsonError. Table-driven tests wrap each case in
 * SCOPED_TRACE so a failure names its input, and the withBundle and identityJson helpers supply
 * the identities and serialized text the cases compare.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Collector/ProcessIdentity.h"
#include "Collector/ProcessSample.h"
#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// Only the bundle identifier is set, so the three bundle accessors are compared on that one input
// with every other field at its default.
ProcessIdentity withBundle(std::optional<std::string> bundleID) {
  ProcessIdentity identity;
  identity.bundleID = std::move(bundleID);
  return identity;
}

TEST(ProcessIdentityTest, ReleaseChannelSplit) {
  // An absent expected field means the matching accessor must return nullopt.
  struct Case {
    std::optional<std::string> bundleID;
    std::optional<std::string> canonicalID, channel, leaf;
  };
  // A trailing channel word after '-' or '.' is matched in any case and reported in a fixed
  // spelling, so "a.b.tool.BETA" gives "a.b.tool", "Beta", "tool". A bare "beta" and "beta-tools"
  // keep the word. Empty segments are dropped only when a channel is stripped ("a.b..tool.beta"
  // gives "a.b.tool", while "a.b..tool" stays whole). A trailing separator yields no channel, and
  // identifiers with no non-empty segment have no leaf.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"beta", "beta", std::nullopt, "beta"},
      {"tool-rc", "tool", "RC", "tool"},
      {"a.b.tool.BETA", "a.b.tool", "Beta", "tool"},
      {"a.b.tool-nightly", "a.b.tool", "Nightly", "tool"},
      {"a.b.beta-tools", "a.b.beta-tools", std::nullopt, "beta-tools"},
      {"a.b..tool.beta", "a.b.tool", "Beta", "tool"},
      {"a.b..tool", "a.b..tool", std::nullopt, "tool"},
      {"a.b.tool-", "a.b.tool-", std::nullopt, "tool-"},
      {"...", "...", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"com.example.app.eap", "com.example.app", "EAP", "app"},
      {"com.example.app-Insiders", "com.example.app", "Insiders", "app"},
      {"com.example.app.", "com.example.app.", std::nullopt, "app"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE needs text, so an absent identifier is traced as a placeholder.
    SCOPED_TRACE(c.bundleID.value_or("<absent>"));
    const auto identity = withBundle(c.bundleID);
    EXPECT_EQ(identity.canonicalBundleID(), c.canonicalID);
    EXPECT_EQ(identity.releaseChannel(), c.channel);
    EXPECT_EQ(identity.canonicalBundleLeaf(), c.leaf);
  }
}

TEST(ProcessIdentityTest, InstallSourceClassification) {
  // Matching is case-sensitive ("/OPT/HOMEBREW" is other). A node_modules segment wins over the
  // /usr/bin prefix, a homebrew segment inside an .app bundle wins over the application folder,
  // Docker.app counts as docker rather than a user app, and /usr/local/bin alone is other.
  const std::pair<const char*, InstallSource> cases[] = {
      {"", InstallSource::other},
      {"/System/Library/CoreServices/Finder", InstallSource::appleSystem},
      {"/usr/libexec/logd", InstallSource::appleSystem},
      {"/usr/sbin/cupsd", InstallSource::appleSystem},
      {"/sbin/launchd", InstallSource::appleSystem},
      {"/Library/Apple/usr/bin/x", InstallSource::appleSystem},
      {"/opt/homebrew/bin/node", InstallSource::homebrew},
      {"/Applications/X.app/homebrew/Cellar/y/bin/z", InstallSource::homebrew},
      {"/usr/local/Cellar/postgresql/bin/postgres", InstallSource::homebrew},
      {"/usr/local/opt/redis/bin/redis-server", InstallSource::homebrew},
      {"/opt/local/bin/port", InstallSource::macports},
      {"/Applications/Docker.app/Contents/MacOS/com.docker.backend", InstallSource::docker},
      {"/home/u/.docker/bin/x", InstallSource::docker},
      {"/Applications/Code.app/node_modules/x/bin", InstallSource::npm},
      {"/Users/x/proj/.venv/bin/python", InstallSource::python},
      {"/usr/lib/python3/site-packages/tool", InstallSource::python},
      {"/Library/Frameworks/Python.framework/Versions/3.12/bin/python3", InstallSource::python},
      {"/Applications/Safari.app/Contents/MacOS/Safari", InstallSource::userApplication},
      {"/usr/bin/python3", InstallSource::appleSystem},
      {"/bin/bash", InstallSource::appleSystem},
      {"/usr/local/bin/node", InstallSource::other},
      {"/OPT/HOMEBREW/bin/x", InstallSource::other},
      {"/usr/bin/node_modules/x", InstallSource::npm},
  };
  for (const auto& [path, source] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(install_source::classify(path), source);
  }
}

TEST(ProcessIdentityTest, InstallSourceTexts) {
  // Every raw value must parse and then print back to the same text.
  for (const char* raw : {"apple_system", "homebrew", "macports", "user_application", "docker", "npm", "python", "other"}) {
    const auto source = install_source::fromRawValue(raw);
    ASSERT_TRUE(source) << raw;
    EXPECT_EQ(install_source::rawValue(*source), raw);
  }
  // Parsing is exact: a different case or a hyphen instead of an underscore is rejected.
  EXPECT_FALSE(install_source::fromRawValue("Homebrew"));
  EXPECT_FALSE(install_source::fromRawValue("user-application"));
  EXPECT_EQ(install_source::phrase(InstallSource::userApplication), "a regular Mac app");
  EXPECT_EQ(install_source::lifecycleHint(InstallSource::docker),
            "Stop the specific container with `docker stop <name>` rather than quitting Docker.");
  // Not every source has a hint; npm returns an empty optional.
  EXPECT_FALSE(install_source::lifecycleHint(InstallSource::npm));
}

// Each variant changes a single field of base, so eight distinct entries in the set show that
// equality compares every field; the last check shows a copy hashes to the same value.
TEST(ProcessIdentityTest, EqualityAndHashCoverEveryField) {
  // Aggregate order is pid, startAbsTime, executableName, bundleID, appVersion, installSource,
  // ownerIsRoot, matching the variant indices below.
  ProcessIdentity base{42, 123, "tool", "com.example.tool", "1.0", InstallSource::homebrew, false};
  std::vector<ProcessIdentity> variants(7, base);
  variants[0].pid = 43;
  variants[1].startAbsTime = 124;
  variants[2].executableName = "tool2";
  variants[3].bundleID.reset();
  variants[4].appVersion = "";
  variants[5].installSource = InstallSource::other;
  variants[6].ownerIsRoot = true;
  std::unordered_set<ProcessIdentity> set{base};
  for (const auto& variant : variants) {
    EXPECT_NE(variant, base);
    set.insert(variant);
  }
  EXPECT_EQ(set.size(), 8u);
  EXPECT_EQ(std::hash<ProcessIdentity>{}(base), std::hash<ProcessIdentity>{}(ProcessIdentity(base)));
}

// Serializes one identity through JsonWriter and returns the finished text.
std::string identityJson(const ProcessIdentity& identity) {
  JsonWriter writer;
  identity.writeJson(writer);
  return writer.take();
}

TEST(ProcessIdentityTest, IdentityJsonForm) {
  // A negative pid, the largest uint64 start time and non-ASCII bytes test the edges of the
  // written form. The expected text omits bundleID because it is absent, writes the start time
  // exactly rather than as a double, and copies the name's bytes unescaped.
  ProcessIdentity identity{-7, 18446744073709551615ULL, "t\xC3\xA9", std::nullopt, "2", InstallSource::python, true};
  EXPECT_EQ(identityJson(identity),
            "{\"pid\":-7,\"startAbsTime\":18446744073709551615,\"executableName\":\"t\xC3\xA9\",\"appVersion\":\"2\","
            "\"installSource\":\"python\",\"ownerIsRoot\":true}");
  EXPECT_EQ(ProcessIdentity::fromJson(json::parse(identityJson(identity))), identity);

  // An explicit null bundleID reads as absent and the unknown "extra" key is ignored;
  // installSource and ownerIsRoot fall back to other and false.
  const auto minimal = ProcessIdentity::fromJson(
      json::parse(R"({"pid":1,"startAbsTime":2,"executableName":"x","bundleID":null,"extra":[1]})"));
  EXPECT_EQ(minimal.installSource, InstallSource::other);
  EXPECT_FALSE(minimal.ownerIsRoot);
  EXPECT_FALSE(minimal.bundleID);

  // Each document breaks one rule: missing pid, negative or fractional start time, a pid one past
  // the 32-bit signed maximum, a non-string name, an unknown install source text, or a non-boolean
  // ownerIsRoot.
  for (const char* bad : {
           R"({"startAbsTime":2,"executableName":"x"})",
           R"({"pid":1,"startAbsTime":-2,"executableName":"x"})",
           R"({"pid":1,"startAbsTime":2.5,"executableName":"x"})",
           R"({"pid":2147483648,"startAbsTime":2,"executableName":"x"})",
           R"({"pid":1,"startAbsTime":2,"executableName":7})",
           R"({"pid":1,"startAbsTime":2,"executableName":"x","installSource":"brew"})",
           R"({"pid":1,"startAbsTime":2,"executableName":"x","ownerIsRoot":"yes"})",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ProcessIdentity::fromJson(json::parse(bad)), JsonError);
  }
}

TEST(ProcessSampleTest, SampleJsonForm) {
  ProcessSample sample;
  sample.identity = ProcessIdentity{5, 6, "x", "b", std::nullopt, InstallSource::appleSystem, false};
  sample.timestamp = Date{700000000.25};
  sample.cpuTimeSeconds = 1.5;
  // 1 << 40 and the uint64 maximum below make sure byte counts are not narrowed or turned into
  // doubles on the way through JSON.
  sample.residentBytes = 1ULL << 40;
  sample.uptimeSeconds = 12;
  sample.netBytesOut = 18446744073709551615ULL;
  sample.gpuTimeMachAbs = 9;
  // Two equal samples in one array check the array writer and reader together.
  const auto text = ProcessSample::arrayJson({sample, sample});
  EXPECT_EQ(ProcessSample::arrayFromJson(json::parse(text)), (std::vector<ProcessSample>{sample, sample}));
  // Fields left at their defaults are still written, here neuralFootprintBytes as 0.
  EXPECT_NE(text.find("\"neuralFootprintBytes\":0"), std::string::npos);

  // Only identity, timestamp, cpuTimeSeconds, residentBytes and uptimeSeconds are given; a null
  // counter and a missing one both read as 0.
  const auto minimal = ProcessSample::fromJson(json::parse(
      R"({"identity":{"pid":1,"startAbsTime":2,"executableName":"x"},"timestamp":3,"cpuTimeSeconds":0,)"
      R"("residentBytes":4,"uptimeSeconds":1.5,"diskBytesRead":null})"));
  EXPECT_EQ(minimal.residentBytes, 4u);
  EXPECT_EQ(minimal.diskBytesRead, 0u);
  EXPECT_EQ(minimal.netBytesIn, 0u);

  // One negative counter makes the whole array fail rather than skipping that element.
  EXPECT_THROW(ProcessSample::arrayFromJson(json::parse(
                   R"([{"identity":{"pid":1,"startAbsTime":2,"executableName":"x"},"timestamp":3,)"
                   R"("cpuTimeSeconds":0,"residentBytes":4,"uptimeSeconds":1,"cycles":-1}])")),
               JsonError);
  // A non-finite value is refused at write time with JsonError.
  sample.uptimeSeconds = INFINITY;
  EXPECT_THROW(ProcessSample::arrayJson({sample}), JsonError);
}

}  // namespace
}  // namespace quelvaris
