// The build-time configuration of the program.
#include "host/config.hpp"

#include "host/config.build.hpp"

namespace plim::host {

shell::Config app_config() {
  shell::Config config;
  config.identity = {kProductName, kVersion, kIdentifier};
  config.window = {.label = "main",
                   .page = "index.html",
                   .title = kProductName,
                   .width = 1100,
                   .height = 720,
                   .min_width = 700,
                   .min_height = 500,
                   .resizable = true,
                   // in the data folder, set once the store is open (run.cpp)
                   .state_file = {}};
  config.content_security_policy = kContentSecurityPolicy;
  config.user_agent_product = "PlimHost";
  config.permissions = {{"updater", "check"}};
  // Reads the same flag the updater gets, so the two agree: with PLIM_PACKAGED at 0 the page may
  // check and install, with 1 it may only check.
  if (!update_config().packaged) config.permissions.push_back({"updater", "downloadAndInstall"});
  return config;
}

UpdateConfig update_config() {
  // The values are matched by position to UpdateConfig's members, so their order must follow the
  // struct. The numeric macros become flags: 0 is false, anything else true.
  return {PLIM_UPDATE_ENDPOINT, PLIM_UPDATE_PUBKEY, PLIM_UPDATE_ALLOW_LOOPBACK_HTTP != 0,
          PLIM_PACKAGED != 0};
}

}  // namespace plim::host
