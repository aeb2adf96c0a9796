// The privileged helper: serves the host application over its socket, or with "--probe" prints what it can read.

#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/CommandLineProgram.h"
#include "Helper/HelperConstants.h"
#include "Helper/HelperServer.h"
#include "Helper/PeerAdmission.h"
#include "QuelvarisHelper/HelperService.h"
#include "QuelvarisHelper/Probe.h"

namespace {

constexpr quelvaris::CommandLineProgram kProgram{
    "QuelvarisHelper", quelvaris::HelperConstants::version,
    "usage: QuelvarisHelper             serve the host application on the helper's socket (the service manager\n"
    "                                   starts it so, on the socket it activated)\n"
    "       QuelvarisHelper --probe     print what this machine lets the helper read, then exit\n"
    "       QuelvarisHelper --help | -h | --version\n"};

int serve() {
  try {
    quelvaris::HelperService service([] {
      // Ends the program without running static destructors under the feet of the connection threads.
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::_exit(0);
      }).detach();
    });
    quelvaris::HelperServer server(quelvaris::HelperServer::openListeningSocket(), service,
                                   quelvaris::PeerAdmission(quelvaris::PeerAdmission::policyFromEnvironment()));
    server.run();
  } catch (const std::exception& error) {
    std::cerr << "QuelvarisHelper: cannot listen: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const auto code = kProgram.answerCommonFlags(arguments, std::cout)) return *code;
  // Only a command line of nothing at all serves, so that no mistyped flag binds the system's socket.
  if (arguments.empty()) return serve();
  const bool probe = arguments.front() == "--probe";
  if (arguments.size() > (probe ? 1 : 0)) {
    return kProgram.usageError("unknown argument " + arguments[probe ? 1 : 0], std::cerr);
  }
  quelvaris::Probe::run();
  return 0;
}
