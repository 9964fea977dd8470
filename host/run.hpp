// The program's start-up: store, state, shell extensions, dispatcher, menu, configuration, loop.
#pragma once

namespace plim::host {

// Runs the program to its end and exits the process from there; does not return. Reads the
// program's arguments itself (--automation enables WebDriver sessions).
[[noreturn]] void run();

}  // namespace plim::host
