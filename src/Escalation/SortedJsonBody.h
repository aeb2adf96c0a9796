#pragma once

#include <string>

#include "Foundation/JsonFwd.h"

namespace quelvaris {

// The request-body form of the discovery and signature endpoints: compact JSON, object keys in ascending byte
// order at every depth, and every forward slash written as "\/". Throws JsonError for text that is not UTF-8.
std::string sortedJsonBody(const Json& document);

}  // namespace quelvaris
