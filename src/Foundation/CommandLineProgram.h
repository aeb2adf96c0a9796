#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quelvaris {

// What a command-line program says about itself, and the flags every Quelvaris program answers the same way, so
// that asking a program for help never starts its real work.
struct CommandLineProgram {
  // The exit code of a command line the program does not accept (EX_USAGE of sysexits.h).
  static constexpr int kUsageError = 64;

  std::string_view name;
  std::string_view version;
  // The usage text, ending in a line break.
  std::string_view usage;

  // Answers the common flags before the program reads its own: when any argument is --help or -h, prints the usage
  // to `out` and returns 0; else when any is --version, prints "<name> <version>" to `out` and returns 0. Returns
  // nullopt, having printed nothing, when there is neither.
  std::optional<int> answerCommonFlags(const std::vector<std::string>& arguments, std::ostream& out) const;

  // Reports a command line the program does not accept: "<name>: <problem>" on one line, then the usage, on `err`.
  // Returns kUsageError.
  int usageError(std::string_view problem, std::ostream& err) const;
};

}  // namespace quelvaris
