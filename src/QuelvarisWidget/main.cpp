/*
 * Passes the arguments after the program name, the system environment and the standard streams to
 * run, whose exit code the process returns.
 */
#include <iostream>
#include <string>
#include <vector>

#include "QuelvarisWidget/WidgetFrontEnd.h"
#include "SharedIntents/IntentEnvironment.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return quelvaris::WidgetFrontEnd::run(arguments, quelvaris::IntentEnvironment::system(), std::cout, std::cerr);
}
