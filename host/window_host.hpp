// What the window's commands run on, made once at start and owned in one place: the store's
// worker, the reads beside it, the sync runner with its folder watch, the backups and the
// dispatcher that routes every command through the registry.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/app_state.hpp"
#include "host/backups.hpp"
#include "host/command_queue.hpp"
#include "host/dispatcher.hpp"
#include "host/side_reads.hpp"
#include "host/sync_runner.hpp"
#include "shell/app.hpp"
#include "shell/folder_watch.hpp"

namespace plim::host {

class WindowHost {
 public:
  // db_path: the store's file (its folder holds the backups); program: the running program's
  // file, read once at start. The builder must outlive this object. User-interface thread.
  WindowHost(shell::Builder& builder, std::shared_ptr<AppState> state,
             const std::filesystem::path& db_path, std::filesystem::path program);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // The shell's command handler: every command of the page goes through the dispatcher.
  void command(std::string_view name, const nlohmann::json& args, shell::CommandReply reply);
  // Once the window exists: the sync schedule starts (its first round hears of the window).
  void start();
  // Once the event loop has ended: no round starts any more, and what the page sent last is
  // finished before the queues end.
  void shutdown();

 private:
  shell::Builder& builder_;
  std::shared_ptr<AppState> state_;
  // The queues first: destroyed last, after everything that posts to them.
  CommandQueue queue_;
  CommandQueue imports_queue_;
  CommandQueue reads_queue_;
  SideReads side_;
  std::unique_ptr<shell::FolderWatch> watch_;
  SyncRunner sync_;
  Backups backups_;
  Dispatcher dispatcher_;
};

}  // namespace plim::host
