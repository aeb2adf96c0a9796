/*
 * Answers the common flags ahead of a program's own parsing and reports rejected command lines
 * with the usage text and the EX_USAGE code.
 */
#include "Foundation/CommandLineProgram.h"

#include <algorithm>

namespace quelvaris {

std::optional<int> CommandLineProgram::answerCommonFlags(const std::vector<std::string>& arguments,
                                                         std::ostream& out) const {
  const auto given = [&arguments](std::string_view flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  // Help wins over version when both appear, because it is checked first.
  if (given("--help") || given("-h")) {
    out << usage;
    return 0;
  }
  if (given("--version")) {
    out << name << ' ' << version << '\n';
    return 0;
  }
  return std::nullopt;
}

int CommandLineProgram::usageError(std::string_view problem, std::ostream& err) const {
  err << name << ": " << problem << '\n' << usage;
  return kUsageError;
}

}  // namespace quelvaris
