// The program's start-up: shell, store, updater, the window's commands, menu, event loop.
#pragma once

#include <string>
#include <vector>

namespace plim::host {

// Runs the program to its end and answers its exit status. args are the program's arguments,
// argv[0] first (--automation enables WebDriver sessions); an update's restart starts the new
// program with the same ones.
int run(std::vector<std::string> args);

}  // namespace plim::host
