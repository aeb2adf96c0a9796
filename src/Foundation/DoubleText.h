#pragma once

#include <string>

namespace quelvaris {

// The double text form used in file names and signed strings: the shortest decimal that reads back to the same
// value, in plain positional notation (never an exponent), with at least one digit after the point
// (1 -> "1.0", 0.1 -> "0.1", 1e21 -> "1000000000000000000000.0", -0.0 -> "-0.0"). NaN and infinities give
// "nan", "inf" and "-inf".
std::string doubleText(double value);

}  // namespace quelvaris
