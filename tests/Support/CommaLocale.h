#pragma once

#include <string>

#include "Support/ScopedEnvironment.h"

namespace quelvaris::testing {

// German in ISO-8859-1 as the process's locale for the life of the object: its decimal separator is a comma and
// its character classes take bytes at and above 0x80 (0xE4, "ä", is a letter), which is what text that follows
// the C locale gets wrong. Build machines often carry only the "C" locale, so the locale is compiled with
// localedef into a private folder (once per process) and found through LOCPATH.
//
// The constructor sets LOCPATH: create the object before the test starts threads.
//
//   CommaLocale locale;
//   if (!locale.active()) GTEST_SKIP() << locale.whyUnavailable();
class CommaLocale {
 public:
  CommaLocale();
  // Back to the "C" locale.
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return whyUnavailable_.empty(); }
  // Why the locale could not be made (no localedef program, no locale sources); empty when active.
  const std::string& whyUnavailable() const { return whyUnavailable_; }

 private:
  ScopedEnvironment environment_;
  std::string whyUnavailable_;
};

}  // namespace quelvaris::testing
