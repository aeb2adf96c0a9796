/*
 * Tests shellQuoted by its exact output and by having /bin/sh read each quoted word back, so the
 * quoting is judged by what a shell actually parses.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "Foundation/ShellQuote.h"
#include "Support/ChildProcess.h"

namespace quelvaris {
namespace {

TEST(ShellQuote, QuotesEveryCharacterLiterally) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // Each embedded quote closes the quoted span, adds a backslash-escaped quote and reopens the
  // span; every other shell metacharacter passes through untouched.
  for (const auto& c : {Case{"", "''"}, Case{"plain", "'plain'"}, Case{"a b", "'a b'"}, Case{"'", "''\\'''"},
                        Case{"it's", "'it'\\''s'"}, Case{"$HOME;`x`\\n", "'$HOME;`x`\\n'"}}) {
    EXPECT_EQ(shellQuoted(c.text), c.quoted);
  }
}

TEST(ShellQuote, AShellReadsBackTheSameSingleWord) {
  for (std::string_view text : {"a b", "it's", "''", "$(echo hi); `id` | & > <", "tab\there\nnewline", "-n", "*"}) {
    auto shell =
        testing::ChildProcess::exec({"/bin/sh", "-c", "printf '%s|' " + shellQuoted(text)}, {.captureOutput = true});
    // printf '%s|' prints each argument followed by a bar, so exactly one bar-terminated copy
    // proves the shell saw one unchanged word.
    EXPECT_EQ(shell.output(), std::string(text) + "|");
    EXPECT_EQ(shell.wait(), 0);
  }
}

}  // namespace
}  // namespace quelvaris
