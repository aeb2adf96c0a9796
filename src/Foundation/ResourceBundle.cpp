#include "Foundation/ResourceBundle.h"

#include <sys/auxv.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <variant>

// Where the install puts the bundle's folder, and the install's layout relative to its prefix: the program folders
// (bin/ for the widget and hosts, libexec/quelvaris/ for the helper and its host) and the data folder. The build
// sets all four.
#ifndef QUELVARIS_DATA_DIR
#define QUELVARIS_DATA_DIR "/usr/local/share/quelvaris"
#endif
#ifndef QUELVARIS_LAYOUT_BINDIR
#define QUELVARIS_LAYOUT_BINDIR "bin"
#endif
#ifndef QUELVARIS_LAYOUT_LIBEXECDIR
#define QUELVARIS_LAYOUT_LIBEXECDIR "libexec/quelvaris"
#endif
#ifndef QUELVARIS_LAYOUT_DATADIR
#define QUELVARIS_LAYOUT_DATADIR "share/quelvaris"
#endif

namespace quelvaris {
namespace {

std::string folderList(const std::vector<std::filesystem::path>& folders) {
  std::string text;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    text += text.empty() ? "" : ", ";
    text += folder.string();
  }
  return text;
}

std::string notFoundText(const std::vector<std::filesystem::path>& searched,
                         const std::vector<std::filesystem::path>& refused) {
  std::string text = "unable to find bundle named QuelvarisCore_QuelvarisCore (looked in " + folderList(searched) + ")";
  if (!refused.empty()) {
    text += "; refused, as a user other than root can change it: " + folderList(refused);
  }
  return text;
}

// The prefix of an install whose folder `layoutFolder` (relative to the prefix) is `folder`; empty when `folder` does
// not end with it.
std::filesystem::path installPrefix(const std::filesystem::path& folder, const std::filesystem::path& layoutFolder) {
  if (layoutFolder.empty() || layoutFolder.is_absolute()) return {};
  const std::vector<std::filesystem::path> parts(layoutFolder.begin(), layoutFolder.end());
  auto prefix = folder;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (prefix.filename() != *part) return {};
    prefix = prefix.parent_path();
  }
  return prefix;
}

// True when `folder`, not followed if it is a link, is a directory of root's that neither group nor others may write.
bool rootsAlone(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

ResourceBundle::NotFound::NotFound(const std::vector<std::filesystem::path>& searched,
                                   const std::vector<std::filesystem::path>& refused)
    : std::runtime_error(notFoundText(searched, refused)) {}

std::filesystem::path ResourceBundle::installedFolder() { return QUELVARIS_DATA_DIR; }

std::vector<std::filesystem::path> ResourceBundle::candidatesFor(const std::filesystem::path& program) {
  std::vector<std::filesystem::path> candidates;
  const auto add = [&candidates](const std::filesystem::path& folder) {
    if (std::find(candidates.begin(), candidates.end(), folder) == candidates.end()) candidates.push_back(folder);
  };
  if (!program.empty()) {
    const auto folder = program.parent_path();
    add(folder);
    const std::filesystem::path data = QUELVARIS_LAYOUT_DATADIR;
    for (const char* layoutFolder : {QUELVARIS_LAYOUT_BINDIR, QUELVARIS_LAYOUT_LIBEXECDIR}) {
      const auto prefix = installPrefix(folder, layoutFolder);
      if (!prefix.empty() && !data.is_absolute()) add(prefix / data);
    }
  }
  add(installedFolder());
  return candidates;
}

std::vector<std::filesystem::path> ResourceBundle::defaultCandidates() {
  // The kernel's link names the file it executed, whatever the caller put in argv[0].
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return candidatesFor(error ? std::filesystem::path() : program);
}

bool ResourceBundle::unchangeableByUsers(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return false;
  // From the root down, so each folder is reached only through folders already found unchangeable; and with lstat,
  // so a link is refused rather than followed, and the folders checked are the folders the path leads through.
  auto path = folder.root_path();
  if (!rootsAlone(path)) return false;
  for (const auto& component : folder.relative_path()) {
    if (component.empty()) continue;  // after a trailing separator
    if (component == "." || component == "..") return false;
    path /= component;
    if (!rootsAlone(path)) return false;
  }
  return true;
}

ResourceBundle ResourceBundle::find(const std::vector<std::filesystem::path>& candidates, bool secure) {
  std::vector<std::filesystem::path> refused;
  for (const auto& folder : candidates) {
    if (folder.empty()) continue;
    std::error_code error;
    // Absolute, so that the path still leads here after the program changes its working folder.
    const auto bundle = std::filesystem::absolute(folder / kBundleName, error);
    if (error || !std::filesystem::is_directory(bundle, error)) continue;
    if (!secure) return ResourceBundle(bundle);
    // Resolved once, and the resolution is both what is checked and what is taken: free of links and root's all
    // the way up, no user can make it lead elsewhere afterwards. Resolving again could give another folder (a link
    // flipped meanwhile) or none at all.
    const auto resolved = std::filesystem::canonical(bundle, error);
    if (!error && unchangeableByUsers(resolved)) return ResourceBundle(resolved);
    refused.push_back(folder);
  }
  throw NotFound(candidates, refused);
}

const ResourceBundle& ResourceBundle::module() {
  // A function-local static is initialised once even when first callers race; a failed lookup is remembered too.
  static const std::variant<ResourceBundle, NotFound> lookup = []() -> std::variant<ResourceBundle, NotFound> {
    try {
      // The kernel sets AT_SECURE for setgid, setuid and capability-raising execs: the user who started the
      // program may not pick its data then.
      return find(defaultCandidates(), ::getauxval(AT_SECURE) != 0);
    } catch (const NotFound& error) {
      return error;
    }
  }();
  if (const auto* error = std::get_if<NotFound>(&lookup)) throw *error;
  return std::get<ResourceBundle>(lookup);
}

}  // namespace quelvaris
