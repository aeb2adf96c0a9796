#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace quelvaris {

// The core library's resource bundle: the folder "QuelvarisCore_QuelvarisCore.bundle" that ships the library's data
// files, installed in the install's data folder (<prefix>/share/quelvaris) or copied beside a program in a build.
class ResourceBundle {
 public:
  static constexpr const char* kBundleName = "QuelvarisCore_QuelvarisCore.bundle";

  class NotFound : public std::runtime_error {
   public:
    // The text names every folder searched, and those whose bundle was refused, so whoever installs a program sees
    // where the bundle must go.
    NotFound(const std::vector<std::filesystem::path>& searched, const std::vector<std::filesystem::path>& refused);
  };

  // The bundle, looked up in defaultCandidates() on the first call and held for the life of the process; concurrent
  // first callers share one lookup. In secure-execution mode (a setgid or setuid program, or one with file
  // capabilities) only a bundle that no user but root can change is taken. Throws NotFound, every time, when the
  // first lookup found nothing.
  static const ResourceBundle& module();

  // The first of `candidates` (folders, tried in order; empty paths skipped) that holds the bundle folder, by an
  // absolute path. With `secure`, the bundle's path is resolved once (std::filesystem::canonical) and the bundle is
  // taken only when unchangeableByUsers() holds for that resolution, which is then its path; a bundle whose path
  // cannot be resolved is refused. Throws NotFound when no candidate gives a bundle.
  static ResourceBundle find(const std::vector<std::filesystem::path>& candidates, bool secure = false);

  // The folders to try for the program whose executable is `program`, in order: the program's own folder (a build
  // tree, or a host that copies the bundle beside itself); when the program's folder is one the install puts
  // programs in (bin/ or libexec/quelvaris/), the data folder of that prefix (share/quelvaris/), so an install
  // moved as a whole still finds it; and installedFolder(). Without a program, only the last.
  static std::vector<std::filesystem::path> candidatesFor(const std::filesystem::path& program);

  // The install's data folder, fixed when the library is configured (<prefix>/share/quelvaris).
  static std::filesystem::path installedFolder();

  // candidatesFor() the running program as the kernel sees it (/proc/self/exe), never as it was named to exec.
  static std::vector<std::filesystem::path> defaultCandidates();

  // True when `folder` and every folder above it are directories, not symbolic links, owned by root and writable by
  // neither group nor others: then no user but root can change what it holds or where its path leads. The path is
  // taken as written, so pass a resolved one: a relative path, or one with a link, "." or "..", is false.
  static bool unchangeableByUsers(const std::filesystem::path& folder);

  // Absolute, never empty.
  const std::filesystem::path& path() const { return path_; }
  // The path of a resource file inside the bundle (not checked for existence).
  std::filesystem::path url(const std::string& name) const { return path_ / name; }

 private:
  explicit ResourceBundle(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace quelvaris
