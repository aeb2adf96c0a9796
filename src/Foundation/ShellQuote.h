#pragma once

#include <string>
#include <string_view>

namespace quelvaris {

// `text` as one word for a POSIX shell: enclosed in single quotes, each single quote inside written as '\'' (close,
// escaped quote, reopen), so no character of it can change what a command line does.
std::string shellQuoted(std::string_view text);

}  // namespace quelvaris
