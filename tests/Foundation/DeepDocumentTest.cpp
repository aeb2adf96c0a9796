// Documents nested beyond the nesting limit, fed to each reader: every one refuses them by its own rules for an
// unreadable document, and none recurses into them (which would overflow the stack long before these depths).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Detection/SensorStatus.h"
#include "Detection/WidgetCommand.h"
#include "Foundation/Clock.h"
#include "Foundation/FileIO.h"
#include "Foundation/Json.h"
#include "Grounding/CorpusFeedClient.h"
#include "Journal/AnomalyJournal.h"
#include "KnowledgeMap/KnowledgeMap.h"
#include "LanguageModel/GeneratedContent.h"
#include "LanguageModel/GenerationError.h"
#include "SharedIntents/SharedDefaults.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::TempDir;

// `levels` arrays, one inside the other, closed again: well-formed apart from its depth.
std::string nested(std::size_t levels, const std::string& inside = "") {
  // nested(2) gives "[[]]" and nested(2, "1") gives "[[1]]". The text is built by repeating one
  // character, so even 100,000 levels cost only memory here; the nesting is seen only by the
  // reader under test.
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

// True when json::parse accepts the whole text. Only a JsonError counts as a refusal, so any other
// exception escapes and fails the test instead of passing as "refused".
bool parses(const std::string& text) {
  try {
    json::parse(text);
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

// The same check through the streamed-array overload, whose callback throws each element away, so
// only whether the reader accepts the text is measured.
bool parsesStreamed(const std::string& text) {
  try {
    json::parse(text, json::StreamedArray{}, [](Json&&) {});
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

// The same check through json::parseOrdered, which must keep the same nesting limit as
// json::parse.
bool parsesOrdered(const std::string& text) {
  try {
    json::parseOrdered(text);
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

// One fixed moment shared by every case. The journal case depends on it, because the copy the
// journal keeps aside is named with these whole seconds.
const Date kNow = Date::fromUnixSeconds(1781690000);

// The transport throws on any request, so a case can pass only if the client decides from the body
// or the stored file alone, without reaching the network.
CorpusFeedClient feedClient(const std::filesystem::path& store) {
  return CorpusFeedClient("https://feed.example", CorpusFeedKeys{{}}, false, store,
                          [](const HttpRequest&) -> HttpReply { throw std::runtime_error("no network in tests"); });
}

TEST(DeepDocumentTest, EveryReaderRefusesDocumentsBeyondTheNestingLimit) {
  // Pins the limit that every count below is built around. An array 512 deep is the deepest
  // accepted. An enclosing object adds one level of its own.
  ASSERT_EQ(json::kNestingLimit, 512u);
  // Each case receives a fresh TempDir from the loop at the end, so files written by one case are
  // never seen by another.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> check;
  };
  const Case cases[] = {
      {"512 levels read, 513 do not",
       [](const TempDir&) {
         // The boundary for a bare array: 512 levels are exactly the limit, and one more is
         // refused.
         EXPECT_TRUE(parses(nested(512)));
         EXPECT_FALSE(parses(nested(513)));
         // The object counts as a level. With 511 arrays under the key the total is 512, which is
         // accepted; with 512 arrays the total is 513, which is refused.
         EXPECT_TRUE(parses("{\"a\":" + nested(511) + "}"));
         EXPECT_FALSE(parses("{\"a\":" + nested(512) + "}"));
         // The ordered and streamed readers share the boundary, so none of them reads deeper than
         // json::parse.
         EXPECT_TRUE(parsesOrdered(nested(512)));
         EXPECT_FALSE(parsesOrdered(nested(513)));
         EXPECT_TRUE(parsesStreamed(nested(512)));
         EXPECT_FALSE(parsesStreamed(nested(513)));
         // Brackets inside strings are text, not nesting.
         EXPECT_TRUE(parses("[\"" + std::string(100000, '[') + "\"]"));
       }},
      {"feed body 10,700 deep is refused before its signature is looked at",
       [](const TempDir& dir) {
         const auto store = dir / "corpus-feed.json";
         // 10,700 levels sit inside "data". The whole envelope is refused as undecodable, and that
         // refusal is reported under the bad-signature kind.
         const auto outcome = feedClient(store).verifyAndPersist(
             "{\"data\":[" + nested(10700) + "],\"signature\":\"AA==\",\"key_id\":\"unknown\"}", kNow);
         EXPECT_EQ(outcome.kind, CorpusFeedClient::RefreshOutcome::Kind::rejectedBadSignature);
         // rfind at position 0 checks that the reason starts with this prefix; the full reason is
         // printed if it does not.
         EXPECT_EQ(outcome.reason.rfind("undecodable envelope: ", 0), 0u) << outcome.reason;
         // A refused body writes nothing, so no store file is created.
         EXPECT_FALSE(std::filesystem::exists(store));
       }},
      {"stored feed 10,700 deep reads as no store",
       [](const TempDir& dir) {
         const auto store = dir / "corpus-feed.json";
         // A stored feed whose timestamp is well formed and whose data is too deep, so only the
         // depth can make it unreadable.
         writeFileAtomically(store, "{\"fetchedAt\":\"2026-06-17T09:53:20Z\",\"data\":[" + nested(10700) + "]}",
                             0600);
         // An unreadable store behaves as an absent one: nothing is loaded and no knowledge
         // entries are offered.
         EXPECT_EQ(feedClient(store).loadPersisted(), std::nullopt);
         EXPECT_TRUE(feedClient(store).persistedKnowledgeEntries("macos").empty());
       }},
      {"defaults.json 87,000 deep is kept aside and replaced by the monitoring switch",
       [](const TempDir& dir) {
         // The deep value sits under an unknown key "x". The document is refused as a whole, so
         // even the known key next to it is not read.
         const std::string text = "{\"appAttestKeyID\":\"key-1\",\"x\":" + nested(87000) + "}";
         writeFileAtomically(SharedDefaults::fileURL(dir.path()), text, 0600);
         // An unreadable defaults file gives no monitoring setting at all, rather than a guessed
         // default.
         EXPECT_EQ(SharedDefaults::monitoringEnabled(dir.path()), std::nullopt);
         // Writing the switch replaces the unreadable file with one holding only the switch.
         SharedDefaults::setMonitoringEnabled(dir.path(), false);
         EXPECT_EQ(readFile(SharedDefaults::fileURL(dir.path()), 1 << 20), R"({"monitoringEnabled":false})");
         // The replaced text is not lost: exactly one copy is kept aside, byte for byte equal to
         // the original.
         const auto copies = testing::unreadableCopies(dir.path());
         ASSERT_EQ(copies.size(), 1u);
         EXPECT_EQ(readFile(copies[0], 1 << 20), text);
       }},
      {"status file 513 deep shows the fallback",
       [](const TempDir& dir) {
         const auto file = dir / "status.json";
         // Only 512 arrays, but under the object they make 513 levels, one past the limit. This is
         // the smallest depth that must be refused, and it makes read return nullopt.
         writeFileAtomically(file, "{\"activeCount\":1,\"future\":" + nested(512) + "}", 0600);
         EXPECT_EQ(SensorStatus::read(file), std::nullopt);
       }},
      {"journal 100,000 deep is copied aside",
       [](const TempDir& dir) {
         const auto file = dir / "journal.json";
         writeFileAtomically(file, "{\"entries\":" + nested(100000) + "}", 0600);
         // The journal takes this clock, so the copy it keeps aside is named with kNow's
         // 1781690000 seconds, as the final check expects. recent() stays empty because no entry
         // was read.
         const ManualClock clock(kNow);
         AnomalyJournal journal(file, 10, clock);
         journal.loadIfNeeded();
         EXPECT_TRUE(journal.recent().empty());
         EXPECT_TRUE(std::filesystem::exists(dir / "journal.json.unreadable-1781690000"));
       }},
      {"command queue 100,000 deep drains nothing",
       [](const TempDir& dir) {
         const auto file = dir / "commands.json";
         // The deep value is inside the first command of the queue, so the whole queue fails to
         // decode.
         writeFileAtomically(file, "[{\"action\":\"runScan\",\"future\":" + nested(100000) + "}]", 0600);
         // Nothing is drained, and the queue file is left where it is, as the message on the next
         // check states.
         EXPECT_TRUE(WidgetCommand::drain(file, kNow).empty());
         EXPECT_TRUE(std::filesystem::exists(file)) << "an undecodable queue stays in place";
       }},
      {"knowledge map 100,000 deep fails to decode",
       [](const TempDir& dir) {
         const auto file = dir / "knowledge.json";
         // Every other field is present with a plausible value, so only the deep "future" field
         // can make decoding fail.
         writeFileAtomically(file,
                             R"([{"processName":"p","displayName":"P","whatItIs":"w","ownedBy":"o",)"
                             R"("whenHotImplies":"h","safetyTier":1,"future":)" +
                                 nested(100000) + "}]",
                             0600);
         // load must throw a KnowledgeMapError of kind decodingFailed. Returning normally is
         // recorded as a failure, and any other exception type escapes and fails the test.
         try {
           KnowledgeMap::load(file);
           ADD_FAILURE() << "loaded";
         } catch (const KnowledgeMapError& error) {
           EXPECT_EQ(error.kind, KnowledgeMapError::Kind::decodingFailed);
         }
       }},
      {"model answer 100,000 deep is a decoding failure",
       [](const TempDir&) {
         try {
           // fromJsonText must throw a GenerationError with the decodingFailure kind. Returning
           // normally adds a failure.
           GeneratedContent::fromJsonText("{\"verdict\":" + nested(100000) + "}");
           ADD_FAILURE() << "read";
         } catch (const GenerationError& error) {
           EXPECT_EQ(error.kind(), GenerationError::Kind::decodingFailure);
         }
       }},
  };
  // SCOPED_TRACE puts the case name into every failure message raised inside check, and each case
  // gets its own TempDir.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.check(dir);
  }
}

}  // namespace
}  // namespace quelvaris
