#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "Collector/ProcessIdentity.h"

namespace quelvaris {

// Carries out a termination in the user's own rights, after checking that the process is still the one the user
// saw, and offers the command a user can run by hand. Terminations that need root go through the privileged helper.
class ProcessActuator {
 public:
  class ActuationError : public std::runtime_error {
   public:
    enum class Kind { notPermitted, noSuchProcess, identityChanged, unsupported };
    explicit ActuationError(Kind kind);
    Kind kind;
  };

  // Sends SIGKILL (`force`) or SIGTERM to the process of `identity` when it still has `identity.startAbsTime`.
  // Throws ActuationError: noSuchProcess when the process is gone or its usage cannot be read; identityChanged,
  // before any signal, when the id now belongs to another process; notPermitted when the system refuses the signal
  // (EPERM); unsupported for any other failure. There is no protected-name list and no process-id floor here (ids
  // of 0 and below are never signalled, since they would reach groups of processes). Nothing is retried.
  static void terminate(const ProcessIdentity& identity, bool force);

  // "sudo killall <name>", the name quoted as one shell word so that no character of it can change what the
  // command does. A name that starts with "-" is preceded by "--" so killall cannot read it as an option.
  static std::string manualCommand(std::string_view executable);
};

}  // namespace quelvaris
