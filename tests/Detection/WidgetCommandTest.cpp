/*
 * Exercises WidgetCommand, a record of an action with an optional condition key, snooze length and
 * monitoring flag, plus an issue time, a nonce and an optional Base64 tag. The tests cover signing
 * under a 32-byte key and checking authenticity, and the JSON queue file that enqueue appends to
 * and drain empties. Each test builds unsigned commands with the `command` helper, may sign them
 * with fixedKey, and passes them through enqueue and drain inside a TempDir. It then checks the
 * drained list, the file left behind and any copies that testing::unreadableCopies finds set
 * aside. The last test forks writer and drainer processes that share one queue file and counts
 * every command that comes out.
 */
#include "Detection/WidgetCommand.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "Foundation/Base64.h"
#include "Foundation/FileIO.h"
#include "Foundation/UUID.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::TempDir;
using Action = WidgetCommand::Action;

// The bytes 0x00...0x1f.
std::string fixedKey() {
  // Each byte equals its index, giving 32 distinct bytes; the precomputed tags below only verify
  // under exactly this key.
  std::string key(32, '\0');
  for (int i = 0; i < 32; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return key;
}

// Writes the bytes as given, so tests can plant malformed queue files; the temporary stream is
// flushed and closed at the end of the statement.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The result is unsigned: nonce keeps its default, which a later test shows is empty, and mac
// stays unset. Optional fields are present only when passed.
WidgetCommand command(Action action, double issuedAt, std::optional<std::string> conditionKey = std::nullopt,
                      std::optional<double> snooze = std::nullopt, std::optional<bool> monitoring = std::nullopt) {
  WidgetCommand value;
  value.action = action;
  value.issuedAt = Date{issuedAt};
  value.conditionKey = std::move(conditionKey);
  value.snoozeSeconds = snooze;
  value.monitoringEnabled = monitoring;
  return value;
}

// Every action must map to its raw string and back, and an unknown string such as "reboot" maps to
// nullopt. The queue lives at <dir>/commands.json, and the snooze ceiling is one day (86400 s).
TEST(WidgetCommandTest, ActionsAndConstants) {
  const std::pair<Action, const char*> actions[] = {{Action::acknowledge, "acknowledge"},
                                                    {Action::snoozeCondition, "snoozeCondition"},
                                                    {Action::snoozeAll, "snoozeAll"},
                                                    {Action::runScan, "runScan"},
                                                    {Action::setMonitoring, "setMonitoring"}};
  for (auto [action, text] : actions) {
    EXPECT_EQ(WidgetCommand::rawValue(action), text);
    EXPECT_EQ(WidgetCommand::actionFromRawValue(text), action);
  }
  EXPECT_EQ(WidgetCommand::actionFromRawValue("reboot"), std::nullopt);
  EXPECT_EQ(WidgetCommand::fileURL("/box"), std::filesystem::path("/box/commands.json"));
  EXPECT_EQ(WidgetCommand::maxSnoozeSeconds, 86400);
}

// Tags computed outside this code base, with Python's hmac module and `openssl dgst -sha256 -mac HMAC`, over the
// canonical strings noted beside each case, under the key 000102...1f.
TEST(WidgetCommandTest, TagsMatchAnIndependentHmac) {
  // One fixed vector per row: the command, the nonce to set and the expected Base64 tag.
  struct Case {
    const char* canonical;  // for the reader; the tag is what is checked
    WidgetCommand command;
    const char* nonce;
    const char* tag;
  };
  // The rows cover all five actions, non-ASCII keys, negative and zero times, and quotes,
  // backslashes and control characters. Because the tag is fixed, the canonical form's number
  // spelling (3600.0, 0.0) and its escaping must match exactly.
  const Case cases[] = {
      {R"(["setMonitoring","","","false","800000000.25","N1"])",
       command(Action::setMonitoring, 800000000.25, std::nullopt, std::nullopt, false), "N1",
       "SJRsR0RMCO6tr4CnnYFIzjrjjOlF7Lq+0MOBGrGiC8I="},
      {R"(["acknowledge","com.example/Über Café|sustained_cpu|cpu","","","41234.5","6F9619FF-..."])",
       command(Action::acknowledge, 41234.5, "com.example/\xC3\x9C" "ber Caf\xC3\xA9|sustained_cpu|cpu"),
       "6F9619FF-8B86-D011-B42D-00C04FC964FF", "H13RQDi19B/Y7Y5MPWIxldPAJ/nE85TqftK8xqMRph0="},
      {R"(["snoozeCondition","日本語/プロセス|rss_leak|memory","3600.0","","819000000.125","N2"])",
       command(Action::snoozeCondition, 819000000.125,
               "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x97\xE3\x83\xAD\xE3\x82\xBB\xE3\x82\xB9|rss_leak|memory",
               3600.0),
       "N2", "KQomdPOaH5OxDxnvgU3ysYs1eE+jg6mjno4Se8JnpOY="},
      {R"(["snoozeAll","","90000.0","","-1.5","N3"])", command(Action::snoozeAll, -1.5, std::nullopt, 90000.0), "N3",
       "5p21u3VKrmBFeKOSxGNbEAfxGdVn76WdeAfj91FlHo8="},
      {R"(["runScan","quote\" back\\ nl\n ctl\u0001 tab\t","","","0.0","N4"])",
       command(Action::runScan, 0, "quote\" back\\ nl\n ctl\x01 tab\t"), "N4",
       "kUnopq454JIFyIizx/XhxzPJEG6XJd8LmKYo9b9NlJM="},
  };
  // The same key is used for every row; only the copy changed below differs from it.
  const auto key = fixedKey();
  for (const auto& c : cases) {
    auto signedCommand = c.command;
    signedCommand.nonce = c.nonce;
    signedCommand.mac = c.tag;
    EXPECT_TRUE(signedCommand.isAuthentic(key)) << c.canonical;
    auto otherKey = key;
    // Changing only the last byte, from 0x1f to 0x20, must break verification, so the tag depends
    // on every byte of the key.
    otherKey[31] = '\x20';
    EXPECT_FALSE(signedCommand.isAuthentic(otherKey)) << c.canonical;
  }
}

// signedWith returns a signed copy and leaves its receiver untouched. Each call draws a new UUID
// nonce, so two signings of one command differ.
TEST(WidgetCommandTest, SigningMakesAFreshNonceAndAnAuthenticTag) {
  const auto key = fixedKey();
  const auto original = command(Action::snoozeCondition, 800000000.25, "com.example/a|b|c", 3600.0);
  const auto first = original.signedWith(key);
  const auto second = original.signedWith(key);

  EXPECT_TRUE(original.nonce.empty());
  EXPECT_EQ(original.mac, std::nullopt) << "the command signed is unchanged";
  const auto uuid = UUID::parse(first.nonce);
  ASSERT_TRUE(uuid.has_value()) << first.nonce;
  EXPECT_EQ(uuid->uuidString(), first.nonce) << "the upper-case 8-4-4-4-12 form";
  ASSERT_TRUE(first.mac.has_value());
  // The HMAC-SHA256 output is 32 bytes, and Base64 turns that into 11 four-character groups, 44
  // characters with one '=' of padding.
  EXPECT_EQ(first.mac->size(), 44u);
  EXPECT_NE(first.nonce, second.nonce);
  // The tags differ only because the nonces differ, which shows that the nonce is covered by the
  // tag.
  EXPECT_NE(first.mac, second.mac);
  EXPECT_TRUE(first.isAuthentic(key));
  EXPECT_TRUE(second.isAuthentic(key));
  EXPECT_FALSE(original.isAuthentic(key)) << "an unsigned command is never authentic";

  // Re-signing a signed command ignores its old tag.
  EXPECT_TRUE(first.signedWith(key).isAuthentic(key));
}

// Every field is covered by the tag, and isAuthentic accepts only the exact Base64 of a tag of the
// right length. Each edit below is applied to its own copy of one good command.
TEST(WidgetCommandTest, AnyChangeAfterSigningBreaksTheTag) {
  const auto key = fixedKey();
  const auto good =
      command(Action::setMonitoring, 800000000.25, "a/b", 120.0, true).signedWith(key);
  std::vector<std::pair<const char*, WidgetCommand>> altered;
  // Copies the signed command, applies the edit and records it under a name that appears in the
  // failure message.
  auto change = [&](const char* name, auto edit) {
    auto copy = good;
    edit(copy);
    altered.emplace_back(name, copy);
  };
  change("action", [](WidgetCommand& c) { c.action = Action::snoozeAll; });
  change("condition key", [](WidgetCommand& c) { c.conditionKey = "a/c"; });
  change("condition key removed", [](WidgetCommand& c) { c.conditionKey.reset(); });
  // Near 120 doubles are spaced about 1.4e-14 apart, so this literal is a different double from
  // 120.0; the canonical form must keep full precision.
  change("snooze", [](WidgetCommand& c) { c.snoozeSeconds = 120.00000000000001; });
  change("monitoring", [](WidgetCommand& c) { c.monitoringEnabled = false; });
  // At 8e8 seconds doubles are about 1.2e-7 apart, so adding 1e-6 still gives a different time.
  change("issued", [](WidgetCommand& c) { c.issuedAt = c.issuedAt.addingSeconds(1e-6); });
  change("nonce", [](WidgetCommand& c) { c.nonce = "00000000-0000-0000-0000-000000000000"; });
  change("not Base64", [](WidgetCommand& c) { c.mac = "%%%"; });
  // The decoded bytes would be the same, yet the line break must make the tag unacceptable.
  change("Base64 with a line break", [](WidgetCommand& c) { c.mac = c.mac->substr(0, 20) + "\n" + c.mac->substr(20); });
  // Both a tag that is too short and one that extends the real tag by one byte must fail, even
  // though the longer one starts with the right bytes.
  change("Base64 of 16 bytes", [](WidgetCommand& c) { c.mac = base64Encode(std::string(16, 'x')); });
  change("tag with one more byte", [&](WidgetCommand& c) { c.mac = base64Encode(*base64Decode(*good.mac) + "x"); });
  change("no tag", [](WidgetCommand& c) { c.mac.reset(); });
  for (const auto& [name, value] : altered) EXPECT_FALSE(value.isAuthentic(key)) << name;
  // An empty key must never verify, whatever tag is present.
  EXPECT_FALSE(good.isAuthentic("")) << "empty key";
}

// The argument is the default used when snoozeSeconds is absent. Negative values and NaN become 0,
// while values above 86400, infinity included, become 86400.
TEST(WidgetCommandTest, ClampedSnoozeSeconds) {
  const std::pair<std::optional<double>, double> cases[] = {
      {std::nullopt, 3600}, {-5.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {90000.0, 86400},
      {120.0, 120},         {0.0, 0},  {std::numeric_limits<double>::infinity(), 86400}};
  for (auto [snooze, expected] : cases) {
    auto value = command(Action::snoozeAll, 0, std::nullopt, snooze);
    EXPECT_EQ(value.clampedSnoozeSeconds(3600), expected) << snooze.value_or(-1);
  }
  // A NaN default is clamped just like a NaN snooze, giving 0.
  EXPECT_EQ(command(Action::snoozeAll, 0).clampedSnoozeSeconds(std::numeric_limits<double>::quiet_NaN()), 0);
}

// drain keeps a command only while it is less than 600 s old. For example, issuedAt = now - 600 is
// dropped and now - 599.9 is kept. Survivors come back in file order, and the file is deleted
// afterwards.
TEST(WidgetCommandTest, DrainKeepsRecentCommandsInFileOrderAndDeletesTheFile) {
  TempDir dir;
  const auto file = WidgetCommand::fileURL(dir.path());
  const Date now{800000000};
  for (double age : {0.0, 599.9, 600.0, 3600.0, -30.0}) {
    // The condition key records each command's age, for example "599.900000" from std::to_string,
    // so the survivors can be identified.
    WidgetCommand::enqueue(command(Action::runScan, now.secondsSinceReferenceDate - age, std::to_string(age)), file);
  }
  const auto drained = WidgetCommand::drain(file, now);
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(drained[0].conditionKey, std::to_string(0.0));
  EXPECT_EQ(drained[1].conditionKey, std::to_string(599.9));
  EXPECT_EQ(drained[2].conditionKey, std::to_string(-30.0)) << "a command dated in the future is kept";
  EXPECT_FALSE(std::filesystem::exists(file));
  // Once the file is gone, a second drain finds nothing and does not fail.
  EXPECT_TRUE(WidgetCommand::drain(file, now).empty());
}

// An empty array drains to nothing and the file is still removed. A path whose parent directory is
// missing also yields an empty result.
TEST(WidgetCommandTest, DrainingAnEmptyQueueDeletesIt) {
  TempDir dir;
  const auto file = dir / "commands.json";
  writeText(file, "[]");
  EXPECT_TRUE(WidgetCommand::drain(file, Date{0}).empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(WidgetCommand::drain(dir / "missing" / "commands.json", Date{0}).empty());
}

// Inexact doubles (0.1+0.2, 1/3 and the smallest subnormal 5e-324) must round-trip through the
// JSON exactly, or the stored tags would no longer verify. enqueue also has to create the missing
// "box" directory.
TEST(WidgetCommandTest, ASignedCommandSurvivesTheQueueBitForBit) {
  TempDir dir;
  const auto file = dir / "box" / "commands.json";
  const auto key = fixedKey();
  const std::vector<WidgetCommand> sent{
      command(Action::snoozeCondition, 0.1 + 0.2, "com.example/\xC3\xA9t\xC3\xA9|a|b", 1.0 / 3.0).signedWith(key),
      command(Action::setMonitoring, 800000000.25, std::nullopt, std::nullopt, false).signedWith(key),
      command(Action::acknowledge, 5e-324, "k"),  // unsigned
  };
  for (const auto& c : sent) WidgetCommand::enqueue(c, file);
  // At time 400 every command is younger than 600 s; the one dated 800000000.25 lies in the future
  // and is kept.
  const auto received = WidgetCommand::drain(file, Date{400});
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(received[0].isAuthentic(key));
  EXPECT_TRUE(received[1].isAuthentic(key));
  EXPECT_FALSE(received[2].isAuthentic(key));
}

// Fixes the on-disk form: a compact array with keys in the order shown, absent optionals omitted,
// whole numbers written with ".0", and the nonce written even when empty.
TEST(WidgetCommandTest, QueueJsonForm) {
  TempDir dir;
  const auto file = dir / "commands.json";
  auto value = command(Action::snoozeCondition, 3600, "a/b", 120.5, true);
  value.nonce = "N";
  value.mac = "M";
  WidgetCommand::enqueue(value, file);
  WidgetCommand::enqueue(command(Action::runScan, 1), file);
  EXPECT_EQ(readFile(file, 4096),
            R"([{"action":"snoozeCondition","conditionKey":"a/b","snoozeSeconds":120.5,"monitoringEnabled":true,)"
            R"("issuedAt":3600.0,"nonce":"N","mac":"M"},{"action":"runScan","issuedAt":1.0,"nonce":""}])");
}

// Keys set to null read as absent, unknown keys such as "extra" are ignored, and a missing
// issuedAt takes the time passed to drain.
TEST(WidgetCommandTest, ReadingTakesDefaultsForMissingOrNullKeys) {
  TempDir dir;
  const auto file = dir / "commands.json";
  writeText(file, R"([{"action":"runScan","conditionKey":null,"nonce":null,"mac":null,"extra":{"x":1}}])");
  const auto drained = WidgetCommand::drain(file, Date{1234.5});
  ASSERT_EQ(drained.size(), 1u);
  auto expected = command(Action::runScan, 1234.5);
  EXPECT_EQ(drained[0], expected) << "a missing issuedAt reads as the time of reading";
}

// One bad entry makes the whole file unreadable. drain then returns nothing and leaves the file as
// it was, and the next enqueue moves the old text to a copy and starts a fresh queue holding only
// its own command.
TEST(WidgetCommandTest, AnUndecodableQueueIsLeftInPlaceAndKeptAsideByTheNextAppend) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"foreign action", R"([{"action":"runScan","issuedAt":0},{"action":"reboot","issuedAt":0}])"},
      {"missing action", R"([{"issuedAt":0}])"},
      {"null action", R"([{"action":null}])"},
      {"snooze as text", R"([{"action":"snoozeAll","snoozeSeconds":"60"}])"},
      {"monitoring as a number", R"([{"action":"setMonitoring","monitoringEnabled":0}])"},
      {"time beyond a double", R"([{"action":"runScan","issuedAt":1e999}])"},
      {"nonce as a number", R"([{"action":"runScan","nonce":7}])"},
      {"object, not array", R"({"action":"runScan"})"},
      {"truncated", R"([{"action":"runScan","issuedAt":0},{"act)"},
      {"not json", "not json"},
      {"invalid UTF-8", "[{\"action\":\"runScan\",\"conditionKey\":\"\xED\xA0\x80\"}]"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "commands.json";
    writeText(file, c.text);
    EXPECT_TRUE(WidgetCommand::drain(file, Date{0}).empty()) << c.name;
    EXPECT_EQ(readFile(file, 4096), c.text) << c.name << ": the file stays";
    // Draining alone never sets a copy aside.
    EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty()) << c.name;

    // This append is what sets the unreadable text aside.
    WidgetCommand::enqueue(command(Action::runScan, 5, "new"), file);
    const auto copies = testing::unreadableCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(readFile(copies[0], 4096), c.text) << c.name;
    const auto drained = WidgetCommand::drain(file, Date{10});
    ASSERT_EQ(drained.size(), 1u) << c.name;
    EXPECT_EQ(drained[0].conditionKey, "new") << c.name;
  }
}

// A FIFO cannot be read, and no copy of it can be made (as with another user's private file): the command is
// dropped rather than replace it.
TEST(WidgetCommandTest, AQueueThatCannotBeKeptAsideIsNeverReplaced) {
  // Since the FIFO cannot be copied, enqueue drops its command rather than replace the FIFO; once
  // the FIFO is removed, queueing works again.
  TempDir dir;
  const auto file = dir / "commands.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  WidgetCommand::enqueue(command(Action::runScan, 1, "dropped"), file);
  EXPECT_TRUE(std::filesystem::is_fifo(file));
  EXPECT_TRUE(testing::unreadableCopies(dir.path()).empty());

  std::filesystem::remove(file);
  WidgetCommand::enqueue(command(Action::runScan, 1, "queued"), file);
  const auto drained = WidgetCommand::drain(file, Date{2});
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].conditionKey, "queued");
}

// An infinite snooze, a key that is not valid UTF-8 and a NaN time have no JSON form. enqueue
// drops each of them, and the entry queued first survives.
TEST(WidgetCommandTest, ACommandThatCannotBeEncodedIsDroppedWithoutHarmingTheQueue) {
  TempDir dir;
  const auto file = dir / "commands.json";
  WidgetCommand::enqueue(command(Action::runScan, 1, "kept"), file);
  WidgetCommand::enqueue(command(Action::snoozeAll, 1, std::nullopt, std::numeric_limits<double>::infinity()), file);
  WidgetCommand::enqueue(command(Action::acknowledge, 1, "bad\xFF"), file);
  WidgetCommand::enqueue(command(Action::runScan, std::numeric_limits<double>::quiet_NaN()), file);
  const auto drained = WidgetCommand::drain(file, Date{2});
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].conditionKey, "kept");
}

// A file where the directory should be, and a directory where the queue file should be, both make
// enqueue give up silently; drain also treats that directory as no queue.
TEST(WidgetCommandTest, EnqueueNeverFailsTowardsTheCaller) {
  TempDir dir;
  writeText(dir / "blocker", "");
  EXPECT_NO_THROW(WidgetCommand::enqueue(command(Action::runScan, 1), dir / "blocker" / "commands.json"));
  std::filesystem::create_directory(dir / "commands.json");
  EXPECT_NO_THROW(WidgetCommand::enqueue(command(Action::runScan, 1), dir / "commands.json"));
  EXPECT_TRUE(WidgetCommand::drain(dir / "commands.json", Date{1}).empty());
}

// Two processes append while a third drains; every command must come out of a drain exactly once.
// What enqueue() drops, enqueueOrThrow() reports, naming the queue when it is the queue that cannot be written;
// either way the queue stays as it was.
TEST(WidgetCommandTest, EnqueueOrThrowSaysWhyACommandWasNotQueued) {
  // ASSERT inside a void lambda only stops that lambda, which is why the creation helpers return
  // nothing.
  const auto fifo = [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); };
  const auto queued = [](const std::filesystem::path& file) {
    WidgetCommand::enqueue(command(Action::runScan, 1, "kept"), file);
  };
  // namesTheQueue marks the cases where the path cannot be written; there a runtime_error must
  // mention the path. In the other cases the command itself cannot be encoded, and a JsonError is
  // expected.
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    WidgetCommand command;
    bool namesTheQueue;
  } cases[] = {
      {"a queue no copy can be made of", fifo, command(Action::runScan, 1), true},
      {"a queue that is a folder",
       [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }, command(Action::runScan, 1),
       true},
      {"a command with text that is not UTF-8", queued, command(Action::acknowledge, 1, "bad\xFF"), false},
      {"a command with a non-finite number", queued,
       command(Action::snoozeAll, 1, std::nullopt, std::numeric_limits<double>::infinity()), false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "commands.json";
    c.make(file);
    const auto before = std::filesystem::status(file).type();
    // The contents are read only for a regular file, because opening a FIFO for reading would
    // block until a writer appears.
    const std::string text = before == std::filesystem::file_type::regular ? readFile(file, 1024) : "";
    try {
      WidgetCommand::enqueueOrThrow(c.command, file);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const JsonError&) {
      EXPECT_FALSE(c.namesTheQueue) << c.name;
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(c.namesTheQueue) << c.name;
      EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << c.name << ": " << error.what();
    }
    // Whatever the failure, the path keeps its type and, if it was a regular file, its bytes.
    EXPECT_EQ(std::filesystem::status(file).type(), before) << c.name;
    if (before == std::filesystem::file_type::regular) {
      EXPECT_EQ(readFile(file, 1024), text) << c.name;
    }
    // The same command through enqueue must fail silently instead of throwing.
    EXPECT_NO_THROW(WidgetCommand::enqueue(c.command, file)) << c.name;
  }
}

// Two forked writers each append 150 commands while a forked drainer empties the queue in a loop.
// Every one of the 300 keys must be logged exactly once.
TEST(WidgetCommandTest, ConcurrentAppendsAndDrainsLoseNothing) {
  TempDir dir;
  const auto file = dir / "commands.json";
  const auto doneMarker = [&](int writer) { return dir / ("done-" + std::to_string(writer)); };
  constexpr int kWriters = 2;
  constexpr int kPerWriter = 150;
  const Date now{800000000};

  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kPerWriter; ++i) {
        // The issue time equals now, so each command is 0 s old at drain time and none expires.
        WidgetCommand::enqueue(
            command(Action::acknowledge, now.secondsSinceReferenceDate, std::to_string(writer) + ":" + std::to_string(i)),
            file);
      }
      // The marker is written only after every enqueue from this writer has returned.
      writeText(doneMarker(writer), "");
      ::_exit(0);
    }
    children.push_back(pid);
  }

  const pid_t drainer = ::fork();
  ASSERT_GE(drainer, 0);
  if (drainer == 0) {
    std::ofstream log(dir / "drained.txt");
    auto drainOnce = [&] {
      for (const auto& c : WidgetCommand::drain(file, now)) log << *c.conditionKey << '\n';
    };
    while (!std::filesystem::exists(doneMarker(0)) || !std::filesystem::exists(doneMarker(1))) drainOnce();
    // A last pass after both markers are seen collects anything appended after the previous drain.
    drainOnce();
    // Closing flushes the log, and the exit status reports whether any write failed.
    log.close();
    ::_exit(log ? 0 : 1);
  }
  children.push_back(drainer);

  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed or failed its stream shows up here as an abnormal or non-zero exit.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::map<std::string, int> seen;
  std::ifstream log(dir / "drained.txt");
  for (std::string line; std::getline(log, line);) ++seen[line];
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kPerWriter; ++i) {
      const auto name = std::to_string(writer) + ":" + std::to_string(i);
      // seen[name] inserts a zero for a missing key, which fails here; the size check below
      // catches keys that were never sent.
      EXPECT_EQ(seen[name], 1) << name;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kPerWriter)) << "nothing drained that was not sent";
  // The final drain must leave no queue file behind.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quelvaris
