/*
 * Compiles a German ISO-8859-1 locale into a temporary folder once per process and makes it the
 * process locale for the lifetime of a CommaLocale. compiledLocale() keeps a function-local
 * static, so the first CommaLocale runs localedef and every later one reuses its folder or its
 * reason for failing. The constructor points LOCPATH at that folder and checks that setlocale took
 * effect with a comma decimal point; the destructor returns to "C".
 */
#include "Support/CommaLocale.h"

#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace quelvaris::testing {
namespace {

constexpr const char* kLocaleName = "de_DE.ISO-8859-1";

// The locale compiled into a private folder, or why it could not be.
struct CompiledLocale {
  CompiledLocale();
  TempDir folder;
  std::string whyUnavailable;
};

CompiledLocale::CompiledLocale() {
  std::string localedef;
  // The first candidate that is executable is used.
  for (const char* candidate : {"/usr/bin/localedef", "/usr/sbin/localedef", "/bin/localedef"}) {
    if (::access(candidate, X_OK) == 0) {
      localedef = candidate;
      break;
    }
  }
  if (localedef.empty()) {
    whyUnavailable = "localedef is not installed (Debian: libc-bin), so no comma-decimal locale can be made";
    return;
  }
  if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
    whyUnavailable = "the locale sources are not installed (Debian: locales), so de_DE cannot be compiled";
    return;
  }
  const std::filesystem::path target = folder.path() / kLocaleName;
  ChildProcess::exec({localedef, "--quiet", "-i", "de_DE", "-f", "ISO-8859-1", target.string()}).wait();
  // localedef exits non-zero for mere warnings, so success is judged by what it wrote.
  if (!std::filesystem::exists(target / "LC_NUMERIC") || !std::filesystem::exists(target / "LC_CTYPE")) {
    whyUnavailable = "localedef could not compile " + std::string(kLocaleName);
  }
}

const CompiledLocale& compiledLocale() {
  // The language makes this one-time construction thread-safe, and the folder then lasts until the
  // process exits.
  static const CompiledLocale compiled;
  return compiled;
}

}  // namespace

CommaLocale::CommaLocale() {
  const CompiledLocale& compiled = compiledLocale();
  whyUnavailable_ = compiled.whyUnavailable;
  if (!active()) return;
  // Set before setlocale, which looks for kLocaleName under LOCPATH.
  environment_.set("LOCPATH", compiled.folder.path().c_str());
  // The decimal point is checked too, because setlocale can succeed with a locale that has no
  // comma. Either failure is recorded and the C locale is put back.
  if (std::setlocale(LC_ALL, kLocaleName) == nullptr || std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
    whyUnavailable_ = std::string("the compiled locale ") + kLocaleName + " could not be put in force";
    std::setlocale(LC_ALL, "C");
  }
}

CommaLocale::~CommaLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace quelvaris::testing
