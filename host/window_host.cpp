// Wiring the window's commands: queues, reads beside the worker, sync, backups, dispatcher.
#include "host/window_host.hpp"

#include <utility>

#include "host/transfer_progress.hpp"

namespace plim::host {

WindowHost::WindowHost(shell::Builder& builder, std::shared_ptr<AppState> state,
                       const std::filesystem::path& db_path, std::filesystem::path program)
    : builder_(builder),
      state_(state),
      // Opening a note is read through a second connection, on a thread of its own, whenever
      // nothing still queued can change that note: a click does not wait behind a long import,
      // export or sync round. Both are made with the first such read.
      side_(
          [state] { return state->db->open_reader(); },
          Execution{.worker = [this](std::function<void()> t) { reads_queue_.post(std::move(t)); },
                    .ui = [&builder](std::function<void()> t) { builder.post_to_ui(std::move(t)); },
                    .progress = {}}),
      watch_(shell::make_folder_watch()),
      // Rounds run on the store's worker, in order with the page's commands.
      sync_(state,
            SyncHooks{
                .worker =
                    [this](std::function<void()> task) {
                      queue_.post(side_.track_all(std::move(task)));
                    },
                .ui = [&builder](std::function<void()> t) { builder.post_to_ui(std::move(t)); },
                .status =
                    [&builder](const nlohmann::json& status) {
                      builder.app().emit(kSyncStatusEvent, status);
                    },
                .notes_changed =
                    [&builder](const nlohmann::json& change) {
                      builder.app().emit(kNotesChangedEvent, change);
                    },
                .watch =
                    [this](const std::vector<std::filesystem::path>& folders) {
                      watch_->watch(folders, [this] { sync_.folder_changed(); });
                    },
            }),
      backups_(state, db_path),
      dispatcher_(
          [&] {
            Services s = Services::of(state->db);
            s.dialogs = &builder.file_dialogs();
            s.backups = &backups_;
            s.sync = &sync_;
            s.program = std::move(program);
            return s;
          }(),
          Execution{
              .worker = [this](std::function<void()> t) { queue_.post(std::move(t)); },
              .ui = [&builder](std::function<void()> t) { builder.post_to_ui(std::move(t)); },
              .progress =
                  [&builder](const TransferProgress& p) {
                    builder.post_to_ui(
                        [&builder, payload = nlohmann::json{
                                       {"kind", p.kind}, {"done", p.done}, {"total", p.total}}] {
                          builder.app().emit(kTransferProgressEvent, payload);
                        });
                  },
              .background = [this](std::function<void()> t) { imports_queue_.post(std::move(t)); }},
          &side_) {
  backups_.at_startup();
}

void WindowHost::command(std::string_view name, const nlohmann::json& args,
                         shell::CommandReply reply) {
  if (!dispatcher_.dispatch(name, args, reply)) reply(std::unexpected(not_found_text(name)));
}

void WindowHost::start() { sync_.start(); }

void WindowHost::shutdown() {
  sync_.stop();
  queue_.stop();
  imports_queue_.stop();
  reads_queue_.stop();
}

}  // namespace plim::host
