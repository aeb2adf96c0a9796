/*
 * Checks that a pid still names the process the user saw by comparing the start time the handle
 * reads now against the one recorded in the identity. It then signals through that same handle and
 * turns the handle's verdict into an ActuationError kind, whose message comes from describe.
 */
#include "Action/ProcessActuator.h"

#include <csignal>

#include "Action/ProcessHandle.h"
#include "Foundation/ShellQuote.h"

namespace quelvaris {
namespace {

std::string describe(ProcessActuator::ActuationError::Kind kind) {
  switch (kind) {
    case ProcessActuator::ActuationError::Kind::notPermitted:
      return "not permitted to signal the process";
    case ProcessActuator::ActuationError::Kind::noSuchProcess:
      return "no such process";
    case ProcessActuator::ActuationError::Kind::identityChanged:
      return "the process id now belongs to another process";
    case ProcessActuator::ActuationError::Kind::unsupported:
      return "the signal could not be sent";
  }
  return "";
}

}  // namespace

ProcessActuator::ActuationError::ActuationError(Kind kind) : std::runtime_error(describe(kind)), kind(kind) {}

void ProcessActuator::terminate(const ProcessIdentity& identity, bool force) {
  using Kind = ActuationError::Kind;
  const ProcessHandle handle(identity.pid);
  const auto live = handle.liveStartAbsTime();
  if (!live) throw ActuationError(Kind::noSuchProcess);
  // The check and the signal share one handle. When that handle holds a pidfd, a process that
  // takes the id later cannot receive the signal.
  if (*live != identity.startAbsTime) throw ActuationError(Kind::identityChanged);
  switch (handle.send(force ? SIGKILL : SIGTERM)) {
    case TerminationVerdict::allowed:
      return;
    case TerminationVerdict::notPermitted:
      throw ActuationError(Kind::notPermitted);
    case TerminationVerdict::noSuchProcess:
      throw ActuationError(Kind::noSuchProcess);
    default:
      throw ActuationError(Kind::unsupported);
  }
}

std::string ProcessActuator::manualCommand(std::string_view executable) {
  // The "--" ends killall's options, so a name such as "-9" is taken as a process name.
  return std::string(executable.starts_with('-') ? "sudo killall -- " : "sudo killall ") + shellQuoted(executable);
}

}  // namespace quelvaris
