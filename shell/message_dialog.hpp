// A native message dialog for what the user must read before the program can go on (a store
// that cannot be opened); a platform backend implements it.
#pragma once

#include <string>

namespace plim::shell {

struct ErrorMessage {
  std::string title;     // the dialog window's title: "GRIVO Plim"
  std::string headline;  // one short sentence, shown large
  std::string detail;    // the explanation below it
};

// Shows message in a modal error dialog with a single Close button and returns once the user
// has closed it. Needs no Builder and no running event loop: it is meant for start-up, before
// the window exists. Answers false, showing nothing, when no display can be opened. Main thread.
bool show_error_message(const ErrorMessage& message);

}  // namespace plim::shell
