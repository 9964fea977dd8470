// Start-up moments for the start-up benchmark, written to standard error on request.
#pragma once

#include <string_view>

namespace plim::shell {

// With PLIM_STARTUP_TRACE set in the environment, writes "<moment> <ms>" (wall clock,
// milliseconds since the epoch, to 0.1 ms) to standard error the first time `moment` happens in
// this process; otherwise does nothing. Moments carry no page content: the window asking its view
// to load the page ("page load"), the page's first request ("page requested") and the first call
// of each command ("call <command>").
// User-interface thread only.
void trace_startup(std::string_view moment);

}  // namespace plim::shell
