#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvaris {

// Where an executable was installed from, classified from its path.
enum class InstallSource { appleSystem, homebrew, macports, userApplication, docker, npm, python, other };

namespace install_source {

// The snake-case text value ("apple_system", "homebrew", ...).
std::string_view rawValue(InstallSource source);
// The case whose text value equals `text` exactly (case-sensitive), else nullopt.
std::optional<InstallSource> fromRawValue(std::string_view text);
// A plain-language phrase ("part of macOS", "installed via Homebrew", ...).
std::string_view phrase(InstallSource source);
// Advice on stopping a process of this origin, for Homebrew, MacPorts and Docker; nullopt for the rest.
std::optional<std::string_view> lifecycleHint(InstallSource source);
// Classifies an executable path; the first matching rule decides and all tests are case-sensitive.
InstallSource classify(std::string_view path);

}  // namespace install_source
}  // namespace quelvaris
