#include "Foundation/ResourceBundle.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <optional>

namespace quelvaris {
namespace {

// Marks the binary that holds this library's code: dladdr of its address names that binary.
struct BundleFinder {
  static void anchor() {}
};

std::filesystem::path programFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path codeFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&BundleFinder::anchor), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  const auto binary = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::filesystem::path() : binary.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> ResourceBundle::defaultCandidates() {
  const auto program = programFolder();
  return {program.empty() ? program : program.parent_path() / "share" / "quelvaris", codeFolder(), program};
}

ResourceBundle ResourceBundle::find(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& folder : candidates) {
    if (folder.empty()) continue;
    const auto bundle = folder / kBundleName;
    std::error_code error;
    if (std::filesystem::is_directory(bundle, error)) return ResourceBundle(bundle);
  }
  throw NotFound();
}

const ResourceBundle& ResourceBundle::module() {
  // A function-local static is initialised once even when first callers race; a failed lookup is remembered too.
  static const std::optional<ResourceBundle> bundle = []() -> std::optional<ResourceBundle> {
    try {
      return find(defaultCandidates());
    } catch (const NotFound&) {
      return std::nullopt;
    }
  }();
  if (!bundle) throw NotFound();
  return *bundle;
}

}  // namespace quelvaris
