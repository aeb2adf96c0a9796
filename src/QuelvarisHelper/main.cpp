// The privileged helper: serves the host application over its socket, or with "--probe" prints what it can read.

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "Helper/HelperServer.h"
#include "Helper/PeerAdmission.h"
#include "QuelvarisHelper/HelperService.h"
#include "QuelvarisHelper/Probe.h"

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0) {
      quelvaris::Probe::run();
      return 0;
    }
  }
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
