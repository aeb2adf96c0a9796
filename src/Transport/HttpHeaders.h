#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvaris {

// HTTP header fields as (name, value) pairs in order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether two header names are the same field: HTTP compares them ignoring ASCII case.
bool headerNamesEqual(std::string_view a, std::string_view b);

// The first entry named `name`, or headers.end().
HttpHeaders::iterator findHeader(HttpHeaders& headers, std::string_view name);
HttpHeaders::const_iterator findHeader(const HttpHeaders& headers, std::string_view name);

}  // namespace quelvaris
