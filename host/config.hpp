// The program's fixed configuration: identity, the main window, the content-security policy, the
// extension permissions and the update settings, all decided at build time.
#pragma once

#include <string>

#include "base/identity.hpp"
#include "host/version.hpp"
#include "shell/app.hpp"

namespace plim::host {

// The product name and identifier, from the root CMakeLists.txt (base/identity.hpp).
using base::kIdentifier;
using base::kProductName;
inline constexpr const char* kPlatform = "linux-x86_64";
// The window's remembered size, in the data folder beside the notes file.
inline constexpr const char* kWindowStateFile = "window.json";

// Sent with every page file. plim: is the shell's scheme; the bridge uses script messages, so no
// bridge origin is needed in connect-src.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
    "connect-src 'self' plim: blob: ipc:; script-src 'self'";

// The shell configuration: window "main" at 1100x720 (minimum 700x500), the page index.html, the
// policy above, and only updater.check and updater.downloadAndInstall permitted; in a packaged
// build (UpdateConfig::packaged) updater.check alone.
shell::Config app_config();

struct UpdateConfig {
  std::string endpoint;
  std::string pubkey_base64;
  bool allow_loopback_http = false;
  // Built for a system package, whose manager owns the installed program and brings its updates:
  // the updater only tells of a newer version and never installs one.
  bool packaged = false;
};
// The update settings compiled into this build; the environment is never read for them.
UpdateConfig update_config();

}  // namespace plim::host
