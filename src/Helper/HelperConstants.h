#pragma once

#include <string>
#include <string_view>

// The names, version and peer requirements that the host and the privileged helper share, so both sides compile
// against one copy.
namespace quelvaris::HelperConstants {

// The name of the helper's service; the host connects to it.
inline constexpr std::string_view machServiceName = "app.quelvaris.helper";
// The service-manager registration name under which the host installs the helper.
inline constexpr std::string_view daemonPlistName = "app.quelvaris.helper.plist";
// The helper's version, returned by the version operation.
inline constexpr std::string_view version = "0.1.7";
// The signing team identifier.
inline constexpr std::string_view teamID = "K2XW9PLM4T";

// The requirement a peer must meet to be served by the helper (only the host application). Built once, on first
// use; the double quotes inside are part of the value. On Linux, PeerAdmission enforces the equivalent rule.
const std::string& clientRequirement();
// The same requirement naming the helper, for the host's check of the helper.
const std::string& helperRequirement();

// Where the helper listens when the service manager hands it no socket and $QUELVARIS_HELPER_SOCKET is unset.
inline constexpr std::string_view defaultSocketPath = "/run/app.quelvaris.helper.sock";
// Environment variable naming the socket path, read by the helper and by HelperClient::fromEnvironment.
inline constexpr std::string_view socketPathVariable = "QUELVARIS_HELPER_SOCKET";
// The group whose members alone may reach the helper: the socket's group, and the group the host binary is setgid to.
inline constexpr std::string_view defaultClientGroup = "quelvaris";

}  // namespace quelvaris::HelperConstants
