#include "Collector/AppBundle.h"

#include <plist/plist.h>

#include <memory>
#include <system_error>

#include "Foundation/FileIO.h"
#include "Foundation/Unicode.h"

namespace quelvaris {

namespace {

// An information dictionary is a few kilobytes; anything far larger is not one we want to parse.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::nullopt;
  return unicode::repairUtf8(std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace

std::optional<AppBundle> AppBundle::open(const std::filesystem::path& directory) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return std::nullopt;
  AppBundle bundle{directory, std::nullopt, std::nullopt};
  std::string bytes;
  try {
    // The path and the file belong to whoever wrote the bundle; a link there could name any file the reader may
    // open, which is more than that writer may when the reader has more rights.
    bytes = readFileWithoutLinks(directory / "Contents" / "Info.plist", kMaxInfoPlistBytes);
  } catch (const FileReadError&) {
    return bundle;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  std::unique_ptr<void, PlistFree> owner(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return bundle;
  bundle.identifier = stringValue(root, "CFBundleIdentifier");
  bundle.shortVersion = stringValue(root, "CFBundleShortVersionString");
  return bundle;
}

}  // namespace quelvaris
