/*
 * Builds the two peer-requirement strings from the shared team identifier and an identifier, each
 * cached after its first use.
 */
#include "Helper/HelperConstants.h"

namespace quelvaris::HelperConstants {
namespace {

std::string requirementNaming(std::string_view identifier) {
  std::string text = "anchor apple generic and certificate leaf[subject.OU] = \"";
  text += teamID;
  text += "\" and identifier \"";
  text += identifier;
  text += '"';
  return text;
}

}  // namespace

// A function-local static, so it is built once, on first call, even when called from several
// threads.
const std::string& clientRequirement() {
  static const std::string requirement = requirementNaming("app.quelvaris.sensor");
  return requirement;
}

const std::string& helperRequirement() {
  static const std::string requirement = requirementNaming("app.quelvaris.helper");
  return requirement;
}

}  // namespace quelvaris::HelperConstants
