/*
 * Looks up a response header through findHeader; the pointer lives only as long as headers.
 */
#include "Transport/HttpResponse.h"

namespace quelvaris {

const std::string* HttpResponse::header(std::string_view name) const {
  auto found = findHeader(headers, name);
  return found == headers.end() ? nullptr : &found->second;
}

}  // namespace quelvaris
