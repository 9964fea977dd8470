// The program's start-up: store, state, shell extensions, dispatcher, menu, configuration, loop.
#pragma once

#include <string>
#include <vector>

namespace plim::host {

// Runs the program to its end and exits the process from there; does not return. args are the
// program's arguments, argv[0] first (--automation enables WebDriver sessions); an update's
// restart starts the new program with the same ones.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace plim::host
