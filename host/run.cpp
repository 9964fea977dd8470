// Start-up in a fixed order: database path, the store with its recovery rule, AppState, the
// shell's extensions (native panels, updater), the dispatcher, the setup hook, the menu handler,
// the configuration, then the event loop, which ends the process.
#include "host/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/data_folder.hpp"
#include "host/app_state.hpp"
#include "host/backups.hpp"
#include "host/command_queue.hpp"
#include "host/config.hpp"
#include "host/dispatcher.hpp"
#include "host/menu.hpp"
#include "host/side_reads.hpp"
#include "host/startup_db.hpp"
#include "host/storage_notice.hpp"
#include "host/sync_runner.hpp"
#include "host/utf8.hpp"
#include "shell/app.hpp"
#include "shell/folder_watch.hpp"
#include "shell/message_dialog.hpp"
#include "update/updater.hpp"

namespace plim::host {
namespace {

std::filesystem::path program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// The notes file is there but cannot be opened (locked, unreadable, read-only): the user learns
// which file and why before the program stops, and nothing has been changed.
void tell_store_unavailable(const StartupFailure& failure) {
  const std::string file = replace_invalid_utf8(failure.path.native());
  shell::show_error_message({
      .title = kProductName,
      .headline = std::string(kProductName) + " cannot open your notes",
      .detail = "The notes file " + file + " could not be opened: " + failure.message +
                ".\n\nThe file was left as it is. If another program is using it, close that "
                "program; check that you may read and write the file and its folder; then start " +
                kProductName + " again.",
  });
}

}  // namespace

void run(std::vector<std::string> args) {
  bool automation = false;
  for (std::size_t i = 1; i < args.size(); ++i)
    automation = automation || args[i] == "--automation";

  shell::Builder builder(
      {.identifier = kIdentifier, .arguments = std::move(args), .automation = automation});
  // A second launch shows the running instance's window instead of opening the store twice.
  if (builder.forward_to_running_instance()) std::exit(EXIT_SUCCESS);

  // The log is kept to learn whether the store ended up in memory (its third line says so).
  const std::filesystem::path db_path = base::data_folder() / base::kStoreFileName;
  std::ostringstream startup_log;
  auto db = open_store(db_path, startup_log);
  std::cerr << startup_log.str() << std::flush;
  if (!db) {
    const StartupFailure& failure = db.error();
    if (failure.kind == StartupFailure::Kind::FileUnavailable) {
      tell_store_unavailable(failure);
    } else {
      std::fprintf(stderr, "%s\n", failure.message.c_str());
    }
    std::exit(EXIT_FAILURE);
  }
  // Never released: the process ends from inside the event loop.
  auto state = std::make_shared<AppState>(AppState{std::move(*db)});

  FileDialogs& dialogs = builder.file_dialogs();
  const UpdateConfig update = update_config();
  const std::filesystem::path program = program_path();
  builder.add_extension(update::make_updater({
      .endpoint = update.endpoint,
      .pubkey_base64 = update.pubkey_base64,
      .current_version = kVersion,
      .platform = kPlatform,
      .program = program,
      .allow_loopback_http = update.allow_loopback_http,
      // The path is read before the install renames a new file over it: afterwards the kernel
      // names the running file "… (deleted)".
      .restart = [&builder, program] { builder.restart(program.string()); },
  }));

  // Store commands and file reading and writing run on one worker thread, in the order the page
  // sent them, so the window keeps painting while the store works; answers and progress come back
  // on the user-interface thread. Never destroyed (the process ends by exit); stopped once the
  // event loop has ended, after finishing whatever was still queued.
  auto* queue = new CommandQueue();
  const Post ui = [&builder](std::function<void()> task) { builder.post_to_ui(std::move(task)); };
  auto dispatcher = std::make_shared<Dispatcher>(
      state, &dialogs, Clock{},
      Execution{
          .worker = [queue](std::function<void()> task) { queue->post(std::move(task)); },
          .ui = ui,
          .progress =
              [ui, &builder](const TransferProgress& p) {
                ui([&builder, payload = nlohmann::json{
                                  {"kind", p.kind}, {"done", p.done}, {"total", p.total}}] {
                  builder.app().emit(kTransferProgressEvent, payload);
                });
              },
      });
  // Opening a note is read through a second connection, on a thread of its own, whenever nothing
  // still queued can change that note: a click does not wait behind a long import, export or
  // sync round. A store kept in memory has no file to share: its reads all queue. Never
  // destroyed, like the queue.
  SideReads* side = nullptr;
  CommandQueue* reads_queue = nullptr;
  if (auto reader = state->db->open_reader()) {
    reads_queue = new CommandQueue();
    side = new SideReads(
        std::make_shared<store::Db>(std::move(*reader)),
        Execution{
            .worker =
                [reads_queue](std::function<void()> task) { reads_queue->post(std::move(task)); },
            .ui = ui,
            .progress = {},
        });
  }
  // Sync rounds run on the same worker, in order with the page's commands. Never destroyed;
  // stopped before the queue so that no round starts while the last saves drain.
  shell::FolderWatch* watch = shell::make_folder_watch().release();
  SyncRunner* sync = nullptr;  // run()'s frame lasts as long as the process, like the builder's
  sync = new SyncRunner(
      state, &dialogs,
      SyncHooks{
          .worker =
              [queue, side](std::function<void()> task) {
                queue->post(side != nullptr ? side->track_all(std::move(task)) : std::move(task));
              },
          .ui = ui,
          .status =
              [&builder](const nlohmann::json& status) {
                builder.app().emit(kSyncStatusEvent, status);
              },
          .notes_changed =
              [&builder](const nlohmann::json& change) {
                builder.app().emit(kNotesChangedEvent, change);
              },
          .watch =
              [watch, &sync](const std::vector<std::filesystem::path>& folders) {
                watch->watch(folders, [&sync] { sync->folder_changed(); });
              },
      });
  builder.on_shutdown([queue, reads_queue, sync] {
    sync->stop();
    queue->stop();
    if (reads_queue != nullptr) reads_queue->stop();
  });
  // Never released either: its start-up backup thread may outlive run()'s frame.
  auto* backups = new Backups(state, db_path);
  backups->at_startup();
  builder.on_command([dispatcher, backups, queue, ui, sync, side](std::string_view name,
                                                                  const nlohmann::json& args,
                                                                  shell::CommandReply reply) {
    Reply answer_to_page = [reply](Answer answer) {
      if (answer) {
        reply(std::move(*answer));
      } else {
        reply(std::unexpected(std::move(answer.error())));
      }
    };
    if (side != nullptr) {
      if (side->answer(name, args, answer_to_page)) return;
      answer_to_page = side->track(name, args, std::move(answer_to_page));
    }
    // Backups run on the worker like the store commands: in order with them (a restore after
    // the save sent before it; a backup just before the import or delete it protects against),
    // and off the window's thread.
    if (Backups::handles(name)) {
      queue->post([backups, name = std::string(name), args, answer_to_page, ui] {
        backups->dispatch(name, args, [answer_to_page, ui](Answer answer) {
          ui([answer_to_page, answer = std::move(answer)]() mutable {
            answer_to_page(std::move(answer));
          });
        });
      });
      return;
    }
    if (SyncRunner::handles(name)) {
      sync->dispatch(name, args, answer_to_page);
      return;
    }
    if (SyncRunner::changes_notes(name)) sync->local_change();
    if (Backups::backs_up_before(name)) {
      queue->post([backups, name = std::string(name)] { backups->before_command(name); });
    }
    if (!dispatcher->dispatch(name, args, answer_to_page)) {
      answer_to_page(std::unexpected(not_found_text(name)));
    }
  });
  // The first round starts once the window exists to hear about it.
  builder.on_setup([sync](shell::App& app) -> std::expected<void, std::string> {
    auto menu = setup_menu(app);
    sync->start();
    return menu;
  });
  builder.on_menu_event(on_menu_event);

  shell::Config config = app_config();
  const auto notice = memory_store_notice(startup_log.str(), db_path);
  config.notice = notice.value_or("");
  // The window's size is kept beside the notes; while the notes are only in memory it is not
  // remembered either.
  if (!notice) config.window.state_file = db_path.parent_path() / kWindowStateFile;
  std::exit(builder.run(config));
}

}  // namespace plim::host
