/*
 * Checks joined on empty, single and several items, including empty items and an empty separator,
 * for both string and string_view vectors.
 */
#include "Foundation/TextJoin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvaris {
namespace {

TEST(TextJoinTest, PutsTheSeparatorOnlyBetweenItems) {
  EXPECT_EQ(joined(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(joined(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(joined(std::vector<std::string>{"a", "", "c"}, "; "), "a; ; c");
  EXPECT_EQ(joined(std::vector<std::string_view>{"x", "y"}, ""), "xy");
}

}  // namespace
}  // namespace quelvaris
