// Start-up in a fixed order: the shell, the store with its recovery rule, the updater, the
// window's commands, the menu, then the event loop.
#include "host/run.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "base/data_folder.hpp"
#include "host/config.hpp"
#include "host/menu.hpp"
#include "host/startup_db.hpp"
#include "host/storage_notice.hpp"
#include "host/store_unavailable.hpp"
#include "host/window_host.hpp"
#include "update/updater.hpp"

namespace plim::host {

int run(std::vector<std::string> args) {
  bool automation = false;
  bool service = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    automation = automation || args[i] == "--automation";
    service = service || args[i] == "--gapplication-service";
  }
  shell::Builder builder({.identifier = kIdentifier,
                          .arguments = std::move(args),
                          .automation = automation,
                          .service = service});
  // A second launch shows the running instance's window instead of opening the store twice.
  if (builder.forward_to_running_instance()) return EXIT_SUCCESS;

  base::make_folder_private(base::data_folder());
  const std::filesystem::path db_path = base::data_folder() / base::kStoreFileName;
  auto db = open_store(db_path, std::cerr);
  if (!db) {
    tell_store_unavailable(db.error());
    return EXIT_FAILURE;
  }

  // Read before an installed update renames a new file over it: afterwards the kernel names
  // the running file "… (deleted)".
  const std::filesystem::path program = running_program();
  const UpdateConfig update = update_config();
  builder.add_extension(update::make_updater({
      .endpoint = update.endpoint,
      .pubkey_base64 = update.pubkey_base64,
      .current_version = kVersion,
      .platform = kPlatform,
      .program = program,
      .allow_loopback_http = update.allow_loopback_http,
      .packaged = update.packaged,
      .restart = [&builder, program] { builder.restart(program.string()); },
  }));

  WindowHost host(builder, std::make_shared<AppState>(AppState{db->db}), db_path, program);
  builder.on_command([&host](std::string_view name, const nlohmann::json& args,
                             shell::CommandReply reply) { host.command(name, args, reply); });
  builder.on_setup([&host](shell::App& app) -> std::expected<void, std::string> {
    auto menu = setup_menu(app);
    host.start();  // the first round starts once the window exists to hear about it
    return menu;
  });
  builder.on_menu_event(on_menu_event);
  builder.on_shutdown([&host] { host.shutdown(); });

  shell::Config config = app_config();
  const auto notice = memory_store_notice(db->in_memory_because, db_path);
  config.notice = notice.value_or("");
  // The window's size is kept beside the notes; while the notes are only in memory it is not
  // remembered either.
  if (!notice) config.window.state_file = db_path.parent_path() / kWindowStateFile;
  return builder.run(config);
}

}  // namespace plim::host
