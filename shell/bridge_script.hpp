// The page-side host bridge script (shell/bridge.js), embedded at build time.
#pragma once

#include <string_view>

namespace plim::shell {

// The script text with the application's version and identifier filled in.
std::string_view bridge_script();

}  // namespace plim::shell
