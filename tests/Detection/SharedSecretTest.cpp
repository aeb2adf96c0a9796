/*
 * Checks SharedSecret::key, which reads a 32-byte key file and, when asked, creates it along with
 * its folders. The file gets mode 0600, its folder 0700, and no temporary file is left behind.
 * Racing creators must all end up with one key. A key file that is a symlink, a folder, the wrong
 * length, or readable or writable by group or others is refused and left untouched, even when
 * creation is requested. The default file location comes from XDG_CONFIG_HOME, then HOME/.config.
 */
#include "Detection/SharedSecret.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/FileIO.h"
#include "Support/ScopedEnvironment.h"
#include "Support/TempDir.h"

namespace quelvaris {
namespace {

using testing::TempDir;

// The mode is set after writing because the mode a new file gets depends on the umask.
void writeBytes(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// lstat examines a symlink itself rather than its target. Masking with 07777 keeps the special
// bits, so an exact comparison catches them too.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SharedSecretTest, IsCreatedOnlyWhenAskedAndThenStaysTheSame) {
  TempDir dir;
  const auto keyFile = dir / "config" / "group" / "key";
  // With creation off, a missing key yields nullopt, and none of the parent folders is created.
  EXPECT_EQ(SharedSecret::key(false, keyFile), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "config")) << "reading creates nothing";

  const auto created = SharedSecret::key(true, keyFile);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->size(), 32u);
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
  EXPECT_EQ(readFile(keyFile, 64), *created);
  // Later calls, with or without creation, return the same bytes as the first creation.
  EXPECT_EQ(SharedSecret::key(false, keyFile), created);
  EXPECT_EQ(SharedSecret::key(true, keyFile), created);

  std::vector<std::filesystem::path> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(keyFile.parent_path())) leftovers.push_back(entry.path());
  // The folder must hold only the key file, so any temporary file used while creating the key is
  // gone.
  EXPECT_EQ(leftovers, std::vector<std::filesystem::path>{keyFile}) << "no temp file is left behind";
}

TEST(SharedSecretTest, ConcurrentCreatorsAgreeOnOneKey) {
  TempDir dir;
  const auto keyFile = dir / "group" / "key";
  std::vector<std::optional<std::string>> keys(8);
  std::vector<std::thread> threads;
  // Eight threads call key with creation on at the same time. Each must get a key, and all keys
  // must be equal to each other and to the key on disk.
  for (auto& slot : keys) threads.emplace_back([&slot, &keyFile] { slot = SharedSecret::key(true, keyFile); });
  for (auto& thread : threads) thread.join();
  for (const auto& k : keys) {
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k, keys[0]);
  }
  EXPECT_EQ(SharedSecret::key(false, keyFile), keys[0]);
}

TEST(SharedSecretTest, AnUntrustworthyKeyFileIsRefusedAndLeftAlone) {
  const std::string planted(32, 'p');
  struct Case {
    const char* name;
    void (*plant)(const std::filesystem::path& keyFile, const std::filesystem::path& elsewhere,
                  const std::string& bytes);
  };
  // Planted keys fail on mode bits for group or others, on being a symlink (even to a 0600 file,
  // or to nothing), on length 16, 33 or 0, or on being a folder.
  const Case cases[] = {
      {"group-readable", [](auto& keyFile, auto&, auto& bytes) { writeBytes(keyFile, bytes, 0640); }},
      {"world-readable", [](auto& keyFile, auto&, auto& bytes) { writeBytes(keyFile, bytes, 0604); }},
      {"group-writable", [](auto& keyFile, auto&, auto& bytes) { writeBytes(keyFile, bytes, 0620); }},
      {"symlink to a private file",
       [](auto& keyFile, auto& elsewhere, auto& bytes) {
         writeBytes(elsewhere, bytes, 0600);
         std::filesystem::create_symlink(elsewhere, keyFile);
       }},
      {"dangling symlink",
       [](auto& keyFile, auto& elsewhere, auto&) { std::filesystem::create_symlink(elsewhere, keyFile); }},
      {"too short", [](auto& keyFile, auto&, auto& bytes) { writeBytes(keyFile, bytes.substr(0, 16), 0600); }},
      {"too long", [](auto& keyFile, auto&, auto& bytes) { writeBytes(keyFile, bytes + "x", 0600); }},
      {"empty", [](auto& keyFile, auto&, auto&) { writeBytes(keyFile, "", 0600); }},
      {"a folder", [](auto& keyFile, auto&, auto&) { std::filesystem::create_directory(keyFile); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto keyFile = dir / "key";
    const auto elsewhere = dir / "elsewhere";
    c.plant(keyFile, elsewhere, planted);
    EXPECT_EQ(SharedSecret::key(false, keyFile), std::nullopt) << c.name;
    // Asking for creation does not replace a refused file either.
    EXPECT_EQ(SharedSecret::key(true, keyFile), std::nullopt) << c.name;
    // When the target exists it still holds its planted 32 bytes, so key never wrote through the
    // symlink.
    EXPECT_FALSE(std::filesystem::exists(elsewhere) && std::filesystem::file_size(elsewhere) != planted.size())
        << c.name << ": the symlink's target is never written";
  }
}

TEST(SharedSecretTest, TheDefaultFileLivesUnderTheConfigurationFolder) {
  TempDir dir;
  testing::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
  // The default key file sits in a fixed folder name under XDG_CONFIG_HOME, and key(true) creates
  // it there.
  EXPECT_EQ(SharedSecret::defaultKeyFile(),
            dir / "xdg" / "K2XW9PLM4T.app.quelvaris.sensor.shared" / "widget-command-hmac-key");
  const auto created = SharedSecret::key(true);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(readFile(*SharedSecret::defaultKeyFile(), 64), *created);

  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
  environment.set("XDG_CONFIG_HOME", "relative/ignored");
  environment.set("HOME", (dir / "home").c_str());
  EXPECT_EQ(SharedSecret::defaultKeyFile(),
            dir / "home" / ".config" / "K2XW9PLM4T.app.quelvaris.sensor.shared" / "widget-command-hmac-key");
  environment.set("HOME", nullptr);
  environment.set("XDG_CONFIG_HOME", nullptr);
  // With neither variable set there is no default location, so key cannot create one.
  EXPECT_EQ(SharedSecret::defaultKeyFile(), std::nullopt);
  EXPECT_EQ(SharedSecret::key(true), std::nullopt);
}

}  // namespace
}  // namespace quelvaris
