/*
 * Exercises KnowledgeMap, a collection of KnowledgeEntry values keyed by process name. Building a
 * map keeps the first of duplicate names, while merging lets later entries replace earlier ones
 * and leaves the source map unchanged. Lookup by name is exact apart from Unicode canonical
 * equivalence. Lookup by ProcessIdentity tries the executable name first and falls back to the
 * bundle identifier's last part only when that part names a release channel. load reports missing,
 * unreadable and malformed files with distinct error kinds. The last three tests check the shipped
 * resource itself.
 */
#include "KnowledgeMap/KnowledgeMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

// A minimal valid entry. Only the name and whatItIs vary, and whatItIs tells which of two
// same-named entries survived.
KnowledgeEntry makeEntry(std::string name, std::string what = "what") {
  KnowledgeEntry entry;
  entry.processName = std::move(name);
  entry.displayName = "display";
  entry.whatItIs = std::move(what);
  entry.ownedBy = "owner";
  entry.whenHotImplies = "heat";
  entry.safetyTier = 2;
  return entry;
}

// The pid is fixed; only the executable name and bundle ID matter to lookup here.
ProcessIdentity identity(std::string executable, std::optional<std::string> bundleID = std::nullopt) {
  ProcessIdentity id;
  id.pid = 42;
  id.executableName = std::move(executable);
  id.bundleID = std::move(bundleID);
  return id;
}

std::vector<std::string> names(const std::vector<KnowledgeEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.processName);
  return result;
}

TEST(KnowledgeMapTest, TheFirstOfTwoEntriesWithOneNameStays) {
  KnowledgeMap map({makeEntry("dasd", "first"), makeEntry("dasd", "second")});
  EXPECT_EQ(map.count(), 1u);
  EXPECT_EQ(map.entry("dasd")->whatItIs, "first");
}

TEST(KnowledgeMapTest, NamesAreLookedUpExactlyExceptForCanonicalEquivalence) {
  // "é" precomposed and decomposed are the same name.
  KnowledgeMap map({makeEntry("caf\u00e9"), makeEntry("dasd")});
  // The map holds the precomposed "é", yet the decomposed query "e" plus U+0301 finds it. Case
  // differences, prefixes and the empty name find nothing.
  EXPECT_TRUE(map.entry("cafe\u0301"));
  EXPECT_TRUE(map.entry("dasd"));
  EXPECT_FALSE(map.entry("DASD"));
  EXPECT_FALSE(map.entry("das"));
  EXPECT_FALSE(map.entry(""));
}

TEST(KnowledgeMapTest, IdentityLookupFallsBackToTheBundleLeafOnlyForAReleaseChannel) {
  KnowledgeMap map({makeEntry("Viewer", "viewer"), makeEntry("tool", "tool")});
  struct Case {
    const char* executable;
    std::optional<std::string> bundleID;
    std::optional<std::string> expected;  // whatItIs of the entry found
  };
  // The executable name is tried first, and the bundle is consulted only when it misses. A channel
  // may be a "-Beta" or "-nightly" suffix or a separate ".beta" component, and the remaining name
  // matches the entry "Viewer" ignoring case. A bundle with no channel, a non-channel suffix like
  // "-Helper", no bundle, or a bare "beta" finds nothing.
  const Case cases[] = {
      {"tool", std::string("com.example.Viewer-Beta"), "tool"},  // the executable name wins
      {"tool", std::nullopt, "tool"},
      {"ViewerHelper", std::string("com.example.Viewer-Beta"), "viewer"},
      {"ViewerHelper", std::string("com.example.viewer.beta"), "viewer"},
      {"ViewerHelper", std::string("com.example.VIEWER-nightly"), "viewer"},
      {"ViewerHelper", std::string("com.example.Viewer"), std::nullopt},  // no channel: never by bundle
      {"ViewerHelper", std::string("com.example.Viewer-Helper"), std::nullopt},
      {"ViewerHelper", std::nullopt, std::nullopt},
      {"ViewerHelper", std::string("beta"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = map.entry(identity(c.executable, c.bundleID));
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.executable << " " << c.bundleID.value_or("-");
    if (found) {
      EXPECT_EQ(found->whatItIs, *c.expected) << c.executable << " " << c.bundleID.value_or("-");
    }
  }
}

TEST(KnowledgeMapTest, EntriesDifferingOnlyInCaseBothAnswerTheLeaf) {
  KnowledgeMap map({makeEntry("Viewer", "upper"), makeEntry("viewer", "lower")});
  // With two entries equal apart from case, either may answer the bundle leaf; only that one of
  // them is found is required.
  auto found = map.entry(identity("other", "com.example.Viewer-Beta"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->whatItIs == "upper" || found->whatItIs == "lower");
}

TEST(KnowledgeMapTest, AllEntriesAreSortedByName) {
  EXPECT_TRUE(KnowledgeMap().allEntries().empty());
  EXPECT_EQ(KnowledgeMap().count(), 0u);
  KnowledgeMap map({makeEntry("b"), makeEntry("\u00e9"), makeEntry("B"), makeEntry("a"), makeEntry("e\u0301z")});
  EXPECT_EQ(names(map.allEntries()), (std::vector<std::string>{"B", "a", "b", "\u00e9", "e\u0301z"}));
}

TEST(KnowledgeMapTest, PulledEntriesReplaceEntriesOfTheSameName) {
  KnowledgeMap shipped({makeEntry("dasd", "shipped"), makeEntry("kept", "kept")});
  // Within the pulled list the later "dasd" wins ("pulled 2"), the opposite of construction, and
  // pulled entries replace shipped ones of the same name.
  KnowledgeMap merged = shipped.merging({makeEntry("dasd", "pulled 1"), makeEntry("new"), makeEntry("dasd", "pulled 2")});
  EXPECT_EQ(names(merged.allEntries()), (std::vector<std::string>{"dasd", "kept", "new"}));
  EXPECT_EQ(merged.entry("dasd")->whatItIs, "pulled 2");
  EXPECT_EQ(merged.entry("kept")->whatItIs, "kept");
  EXPECT_EQ(shipped.entry("dasd")->whatItIs, "shipped");  // the original is untouched
  // Merging nothing gives the same entries back.
  EXPECT_EQ(shipped.merging({}).allEntries(), shipped.allEntries());
}

TEST(KnowledgeMapTest, LoadingTellsMissingUnreadableAndMalformedFilesApart) {
  testing::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    writeFileAtomically(dir / name, text);
    return dir / name;
  };
  const std::string good = json::dump(makeEntry("dasd").toJson());
  // A directory named like a JSON file exists but cannot be read as one, so it must report
  // readFailed rather than fileNotFound.
  std::filesystem::create_directory(dir / "folder.json");
  struct Case {
    std::filesystem::path path;
    KnowledgeMapError::Kind kind;
  };
  // A single object instead of an array, truncated text, and an array with one incomplete entry
  // all report decodingFailed; one bad entry fails the whole file.
  const Case cases[] = {
      {dir / "missing.json", KnowledgeMapError::Kind::fileNotFound},
      {dir / "folder.json", KnowledgeMapError::Kind::readFailed},
      {write("object.json", good), KnowledgeMapError::Kind::decodingFailed},
      {write("garbage.json", "[{"), KnowledgeMapError::Kind::decodingFailed},
      {write("bad-entry.json", "[" + good + R"(, {"processName": "x"}])"), KnowledgeMapError::Kind::decodingFailed},
  };
  for (const Case& c : cases) {
    try {
      KnowledgeMap::load(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const KnowledgeMapError& error) {
      EXPECT_EQ(error.kind, c.kind) << c.path << ": " << error.what();
    }
  }
  // Duplicate entries within a loaded file collapse to one name.
  KnowledgeMap loaded = KnowledgeMap::load(write("good.json", "[" + good + "," + good + "]"));
  EXPECT_EQ(names(loaded.allEntries()), std::vector<std::string>{"dasd"});
}

// The resource the library ships: it must load, and be consistent enough to ground every card built from it.
TEST(KnowledgeMapTest, TheShippedMapLoadsWithUniqueNamesAndTiersInRange) {
  KnowledgeMap shipped = KnowledgeMap::shipped();
  // The raw resource is read separately because the loaded map already drops duplicates, so only
  // the raw array can reveal them.
  Json raw = json::parse(readFile(testing::binDir() / "QuelvarisCore_QuelvarisCore.bundle" / KnowledgeMap::kResourceName,
                                  16 * 1024 * 1024));
  ASSERT_TRUE(raw.is_array());
  std::set<std::string> seen;
  for (const Json& item : raw) {
    const std::string name = item.at("processName").get<std::string>();
    EXPECT_TRUE(seen.insert(name).second) << "duplicate entry " << name;
  }
  // Comparing against the set checks both that no distinct name was lost and that the map's order
  // matches the set's byte order for the shipped names.
  EXPECT_EQ(names(shipped.allEntries()), std::vector<std::string>(seen.begin(), seen.end()));
  for (const KnowledgeEntry& entry : shipped.allEntries()) {
    EXPECT_GE(entry.safetyTier, 1) << entry.processName;
    EXPECT_LE(entry.safetyTier, 3) << entry.processName;
    EXPECT_FALSE(entry.displayName.empty() || entry.whatItIs.empty() || entry.ownedBy.empty() ||
                 entry.whenHotImplies.empty())
        << entry.processName;
    // safeAction may be absent, but if present it must not be empty text.
    EXPECT_NE(entry.safeAction, std::optional<std::string>("")) << entry.processName;
    for (const std::string& linked : entry.causallyLinked) {
      // Every link must resolve to an entry in the same map.
      EXPECT_TRUE(shipped.entry(linked)) << entry.processName << " links to unknown " << linked;
    }
  }
  for (const char* name : {"kernel_task", "dasd", "systemd", "Xorg", "pipewire", "dockerd", "firefox", "node"}) {
    EXPECT_TRUE(shipped.entry(name)) << name;
  }
}

// The collector reports a process by the kernel's short name, which keeps only the first 15 bytes: a longer entry
// name could never be looked up, and neither could a link to one.
TEST(KnowledgeMapTest, EveryShippedNameFitsTheKernelsShortName) {
  for (const KnowledgeEntry& entry : KnowledgeMap::shipped().allEntries()) {
    // size() counts bytes, the same unit as the kernel's 15-byte limit.
    EXPECT_LE(entry.processName.size(), 15u) << entry.processName;
    for (const std::string& linked : entry.causallyLinked) EXPECT_LE(linked.size(), 15u) << linked;
  }
}

// A process whose own worst case can leave the package system half-configured is explained, never offered to stop.
TEST(KnowledgeMapTest, ShippedEntriesThatCanBreakPackagesAreExplainOnly) {
  for (const KnowledgeEntry& entry : KnowledgeMap::shipped().allEntries()) {
    // Only entries with a worstCase mentioning "half-configured" are held to tier 3; entries
    // without a worstCase are not checked.
    if (entry.worstCase && entry.worstCase->find("half-configured") != std::string::npos) {
      EXPECT_EQ(entry.safetyTier, 3) << entry.processName;
    }
  }
}

}  // namespace
}  // namespace quelvaris
