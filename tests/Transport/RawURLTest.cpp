#include "Transport/RawURL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelvaris {
namespace {

TEST(RawURLTest, SplitsTextIntoItsPartsAsWritten) {
  struct Case {
    const char* text;
    RawURL expected;
  };
  const Case cases[] = {
      {"https://example.com", {"https", true, std::nullopt, "example.com", std::nullopt, "", std::nullopt, std::nullopt}},
      {"HTTP://User:Pw@Host.Example:8080/a/b?q=1&r#frag",
       {"HTTP", true, "User:Pw", "Host.Example", "8080", "/a/b", "q=1&r", "frag"}},
      {"http://[::1]:9000/", {"http", true, std::nullopt, "[::1]", "9000", "/", std::nullopt, std::nullopt}},
      {"http://[v1.fe80::a+en1]/", {"http", true, std::nullopt, "[v1.fe80::a+en1]", std::nullopt, "/", std::nullopt,
                                    std::nullopt}},
      {"http://localhost:", {"http", true, std::nullopt, "localhost", "", "", std::nullopt, std::nullopt}},
      {"https://@h", {"https", true, "", "h", std::nullopt, "", std::nullopt, std::nullopt}},
      {"https://h?", {"https", true, std::nullopt, "h", std::nullopt, "", "", std::nullopt}},
      {"https://h/p?a/b?c#d/e?f", {"https", true, std::nullopt, "h", std::nullopt, "/p", "a/b?c", "d/e?f"}},
      {"https:///p", {"https", true, std::nullopt, "", std::nullopt, "/p", std::nullopt, std::nullopt}},
      {"//h/p", {"", true, std::nullopt, "h", std::nullopt, "/p", std::nullopt, std::nullopt}},
      {"mailto:a@b", {"mailto", false, std::nullopt, "", std::nullopt, "a@b", std::nullopt, std::nullopt}},
      {"localhost:8080", {"localhost", false, std::nullopt, "", std::nullopt, "8080", std::nullopt, std::nullopt}},
      {"/relative/path", {"", false, std::nullopt, "", std::nullopt, "/relative/path", std::nullopt, std::nullopt}},
      {"http://h/%41%7e", {"http", true, std::nullopt, "h", std::nullopt, "/%41%7e", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = RawURL::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(parsed->text(), c.text);
  }
}

TEST(RawURLTest, RefusesTextOutsideTheURLGrammar) {
  const char* refused[] = {
      "",
      "http://exa mple.com",
      "http://example.com/\x01",
      "http://ex\xC3\xA4mple.com",
      "http://h/a\\b",
      "http://h/%4",
      "http://h/%G1",
      "http://a@b@c",
      "http://h/#a#b",
      "http://[::1",
      "http://[::g]/",
      "http://[127.0.0.1]/",
      "http://[::1]x/",
      "http://h/[x]",
      "http://h?[",
      "http://h:65536",
      "http://h:-1",
      "http://h:1:2",
      "http://[::1]:80:1",
      "1host:80",
      "\"http://h\"",
      "http://h/<script>",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(RawURL::parse(text).has_value());
  }
}

}  // namespace
}  // namespace quelvaris
