// The window's backups: taken on their own at start-up and before large changes, listed and
// restored for the page's "Restore from Backup" dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "host/app_state.hpp"
#include "host/command.hpp"

namespace plim::host {

// A start-up backup is taken when the newest is older than this.
inline constexpr std::chrono::hours kStartupBackupAge{24};
// Before a delete, a backup is taken only when the newest is older than this: deleting several
// notes in a row costs one copy of the store, and the backup still holds every note deleted
// since.
inline constexpr std::chrono::minutes kDeleteBackupGap{10};

class Backups {
 public:
  // db_path is the store's file; its folder holds "backups/". When no file exists there (the
  // store fell back to memory), nothing is ever backed up and the list is empty.
  Backups(std::shared_ptr<AppState> state, std::filesystem::path db_path);

  // Starts a thread that takes a backup when the newest is older than kStartupBackupAge, and
  // returns at once. Call once.
  void at_startup();

  // Takes the backup due before a command whose row asks for one (always; or, for after_gap,
  // when the newest backup is older than kDeleteBackupGap) and returns when it is made. A failed
  // backup is logged to standard error and does not stop the command. Any thread; the caller
  // runs it before the command's own store work.
  void before_command(BackupBefore when);

  // [{"name", "created_at" (ms), "notes" (a count, or null when unreadable)}], newest first.
  Answer list() const;
  // Restores the backup of the backups folder named file_name, a bare name (the store is backed
  // up first), and answers the number of notes; "no backup named <file_name>" for anything else.
  Answer restore(const std::string& file_name);

 private:
  bool enabled() const;
  void take(const char* why);

  std::shared_ptr<AppState> state_;
  std::filesystem::path db_path_;
  std::filesystem::path folder_;
  // One backup at a time from this process; shared with the start-up backup's thread.
  std::shared_ptr<std::mutex> making_ = std::make_shared<std::mutex>();
};

}  // namespace plim::host

namespace plim::host {

// The two backup commands' handlers: "list_backups" and "restore_backup" {"name"}, through
// Services::backups, on the worker.
Answer list_backups(Call& call);
Answer restore_backup(Call& call);

}  // namespace plim::host
