// Telling the user that the notes cannot be opened at start.
#pragma once

#include "host/startup_db.hpp"

namespace plim::host {

// A file that is there but cannot be opened (locked, unreadable, read-only): a message dialog
// names the file and why, before the program stops; nothing has been changed. Any other
// failure is written to standard error. User-interface thread, before the event loop.
void tell_store_unavailable(const StartupFailure& failure);

}  // namespace plim::host
