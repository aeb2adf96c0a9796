/*
 * Tests the unicode helpers on tables of input and expected output: UTF-8 checking and repair,
 * replacement of line breaks and controls, canonical equivalence and ordering, case folding and
 * grapheme counting.
 */
#include "Foundation/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quelvaris {
namespace {

const std::string kComposed = "caf\xC3\xA9";     // café with U+00E9
const std::string kDecomposed = "cafe\xCC\x81";  // café with e + U+0301

TEST(UnicodeTest, ValidityAndRepair) {
  // Each rejected byte of an invalid sequence becomes its own replacement character, so the
  // surrogate gives three and the out-of-range sequence four, while a sequence cut short at the
  // end gives one.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {kComposed, kComposed},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong slash
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"ab\xE2\x82", "ab\xEF\xBF\xBD"},                          // truncated sequence: one replacement
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [input, repaired] : cases) {
    SCOPED_TRACE(input);
    // Input counts as valid exactly when repair would leave it unchanged.
    EXPECT_EQ(unicode::isValidUtf8(input), input == repaired);
    EXPECT_EQ(unicode::repairUtf8(input), repaired);
    EXPECT_TRUE(unicode::isValidUtf8(unicode::repairUtf8(input)));
  }
}

TEST(UnicodeTest, LineBreaksAndControlsAreReplaced) {
  // Each control character, whether C0, DEL, C1 or a Unicode line or paragraph separator, is
  // replaced once; an incomplete sequence at the end is left as it stands.
  const std::pair<std::string, std::string> cases[] = {
      {"plain caf\xC3\xA9 \xC2\xA0\xE2\x80\x94", "plain caf\xC3\xA9 \xC2\xA0\xE2\x80\x94"},  // NBSP, em dash kept
      {std::string("a\0b\x01\x1f\tc\r\n\x7f", 10), "a#b###c###"},
      {"a\xC2\x80\xC2\x85\xC2\x9F" "b", "a###b"},                   // C1 controls, NEL among them
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a#b#c"},               // line and paragraph separators
      {"\xE2\x80\xAA\xE2\x80\xA7", "\xE2\x80\xAA\xE2\x80\xA7"},  // their neighbours stay
      {"\xC2", "\xC2"},                                       // a lone lead byte at the end stays
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(unicode::replacingLineBreaksAndControls(input, "#"), expected) << input;
  }
  // An empty replacement removes those characters outright.
  EXPECT_EQ(unicode::replacingLineBreaksAndControls("x\ny\xE2\x80\xA8z", ""), "xyz");
}

TEST(UnicodeTest, CanonicalEquivalenceAndOrdering) {
  EXPECT_NE(kComposed, kDecomposed);
  EXPECT_EQ(unicode::nfc(kDecomposed), kComposed);
  EXPECT_TRUE(unicode::canonicallyEqual(kComposed, kDecomposed));
  EXPECT_EQ(unicode::canonicalCompare(kComposed, kDecomposed), 0);
  EXPECT_FALSE(unicode::canonicallyEqual("cafe", kComposed));
  EXPECT_LT(unicode::canonicalCompare("a", "b"), 0);
  std::vector<std::string> words{"b", kDecomposed, "a", "cafe"};
  std::sort(words.begin(), words.end(), unicode::CanonicalLess{});
  // Under CanonicalLess, kDecomposed sorts after "cafe", while the composed and decomposed forms
  // compare equal.
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "cafe", kDecomposed}));
}

TEST(UnicodeTest, CaseFoldingAndGraphemes) {
  EXPECT_EQ(unicode::caseFold("BeTa"), "beta");
  EXPECT_TRUE(unicode::equalsIgnoringCase("NIGHTLY", "nightly"));
  // Case-insensitive equality also spans canonical forms, so upper-case É matches e followed by a
  // combining acute.
  EXPECT_TRUE(unicode::equalsIgnoringCase("CAF\xC3\x89", kDecomposed));
  EXPECT_FALSE(unicode::equalsIgnoringCase("beta", "betas"));
  EXPECT_EQ(unicode::graphemeCount(""), 0u);
  // The combining accent joins its base letter, so five code points count as four graphemes.
  EXPECT_EQ(unicode::graphemeCount(kDecomposed), 4u);
  EXPECT_EQ(unicode::graphemeCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up + skin tone
}

}  // namespace
}  // namespace quelvaris
