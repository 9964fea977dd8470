// GRIVO Plim: the desktop notes program.
#include <string>
#include <vector>

#include "host/run.hpp"

int main(int argc, char** argv) {
  return plim::host::run(std::vector<std::string>(argv, argv + argc));
}
