/*
 * Checks KnowledgeEntry's JSON conversion. fromJson reads every field, and toJson writes them back
 * in a fixed key order, leaving out absent optional texts. Missing and null optional texts read
 * the same, and unknown keys are dropped. Missing required keys and wrong types throw JsonError,
 * as does a root that is not an object.
 */
#include "KnowledgeMap/KnowledgeEntry.h"

#include <gtest/gtest.h>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// A complete entry with every key set; each test edits a copy of it.
Json fullEntry() {
  return json::parse(R"({"processName": "dasd", "displayName": "Scheduler", "whatItIs": "Schedules work.",
    "ownedBy": "Apple", "whenHotImplies": "A backlog.", "safetyTier": 2, "safeAction": "Quit it.",
    "worstCase": "Nothing.", "causallyLinked": ["a", "b"]})");
}

TEST(KnowledgeEntryTest, ReadsEveryFieldAndWritesItBackInFieldOrder) {
  KnowledgeEntry entry = KnowledgeEntry::fromJson(fullEntry());
  // id() gives the processName.
  EXPECT_EQ(entry.id(), "dasd");
  EXPECT_EQ(entry.safetyTier, 2);
  EXPECT_EQ(entry.safeAction, "Quit it.");
  EXPECT_EQ(entry.worstCase, "Nothing.");
  EXPECT_EQ(entry.causallyLinked, (std::vector<std::string>{"a", "b"}));
  // The dump is compared as exact text, so key order and compact formatting are part of what
  // toJson promises.
  EXPECT_EQ(json::dump(entry.toJson()),
            R"({"processName":"dasd","displayName":"Scheduler","whatItIs":"Schedules work.","ownedBy":"Apple",)"
            R"("whenHotImplies":"A backlog.","safetyTier":2,"safeAction":"Quit it.","worstCase":"Nothing.",)"
            R"("causallyLinked":["a","b"]})");
  // Reading back what was written yields an entry equal to the first.
  EXPECT_EQ(KnowledgeEntry::fromJson(Json::parse(json::dump(entry.toJson()))), entry);
}

TEST(KnowledgeEntryTest, AbsentOptionalTextsAreLeftOutWhenWritten) {
  // Each pass first removes both optional keys; the "null" pass then puts them back as explicit
  // nulls, which must read as empty optionals just like absence.
  for (const char* value : {"missing", "null"}) {
    Json object = fullEntry();
    object.erase("safeAction");
    object.erase("worstCase");
    if (std::string(value) == "null") {
      object["safeAction"] = nullptr;
      object["worstCase"] = nullptr;
    }
    object["somethingNew"] = 7;  // unknown keys are ignored
    KnowledgeEntry entry = KnowledgeEntry::fromJson(object);
    EXPECT_FALSE(entry.safeAction) << value;
    EXPECT_FALSE(entry.worstCase) << value;
    OrderedJson written = entry.toJson();
    EXPECT_FALSE(written.contains("safeAction")) << value;
    EXPECT_FALSE(written.contains("worstCase")) << value;
    EXPECT_FALSE(written.contains("somethingNew")) << value;
  }
}

TEST(KnowledgeEntryTest, RefusesMissingKeysAndWrongTypes) {
  struct Case {
    const char* key;
    Json value;  // discarded when `remove`
    bool remove;
  };
  // The seven removed keys are all required. safeAction and worstCase may be absent, but when
  // present they must be text. safetyTier must be an integer, so "2", 2.5 and null all fail.
  // causallyLinked must be a list of text, so a bare string, a list holding a number and null all
  // fail.
  const Case cases[] = {
      {"processName", nullptr, true},       {"displayName", nullptr, true},
      {"whatItIs", nullptr, true},          {"ownedBy", nullptr, true},
      {"whenHotImplies", nullptr, true},    {"safetyTier", nullptr, true},
      {"causallyLinked", nullptr, true},    {"processName", 5, false},
      {"safetyTier", "2", false},           {"safetyTier", 2.5, false},
      {"safetyTier", nullptr, false},       {"causallyLinked", "a", false},
      {"causallyLinked", Json::array({1}), false}, {"causallyLinked", nullptr, false},
      {"safeAction", 1, false},             {"worstCase", Json::array(), false},
  };
  for (const Case& c : cases) {
    Json object = fullEntry();
    if (c.remove) {
      object.erase(c.key);
    } else {
      object[c.key] = c.value;
    }
    EXPECT_THROW(KnowledgeEntry::fromJson(object), JsonError) << c.key << " " << c.value.dump();
  }
  // A top-level array is refused too.
  EXPECT_THROW(KnowledgeEntry::fromJson(Json::array()), JsonError);
}

}  // namespace
}  // namespace quelvaris
