// GRIVO Plim: the desktop notes program.
#include "host/run.hpp"

int main() { plim::host::run(); }
