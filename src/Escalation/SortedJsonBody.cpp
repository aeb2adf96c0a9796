#include "Escalation/SortedJsonBody.h"

#include "Foundation/Json.h"

namespace quelvaris {

std::string sortedJsonBody(const Json& document) {
  // Json keeps members sorted by their bytes. A '/' byte can only stand inside a string in the compact text (UTF-8
  // continuation bytes are never ASCII), so escaping every one escapes exactly the solidus in texts and keys.
  const std::string compact = json::dump(document);
  std::string body;
  body.reserve(compact.size());
  for (char c : compact) {
    if (c == '/') body += '\\';
    body += c;
  }
  return body;
}

}  // namespace quelvaris
