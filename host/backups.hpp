// The window's backups: taken on their own at start-up and before large changes, listed and
// restored for the page's "Restore from Backup" dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/app_state.hpp"
#include "host/dispatcher.hpp"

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

  // True for the commands dispatch() answers, and for those before_command may back up for.
  static bool handles(std::string_view name);
  static bool backs_up_before(std::string_view name);

  // Takes the backup due before command `name` runs (an import always; a delete when the newest
  // backup is older than kDeleteBackupGap) and returns when it is made. A failed backup is
  // logged to standard error and does not stop the command. Any thread; the caller runs it
  // before the command's own store work.
  void before_command(std::string_view name);

  // "list_backups": [{"name", "created_at" (ms), "notes" (a count, or null when unreadable)}],
  // newest first. "restore_backup" {"name"}: restores that backup of the backups folder (the
  // store is backed up first) and answers the number of notes. Returns false for other names,
  // without calling reply; otherwise reply is called once, before returning. Any thread (the
  // worker's, in the window).
  bool dispatch(std::string_view name, const nlohmann::json& args, const Reply& reply);

 private:
  bool enabled() const;
  void take(const char* why);

  std::shared_ptr<AppState> state_;
  std::filesystem::path db_path_;
  std::filesystem::path folder_;
  std::mutex making_;  // one backup at a time from this process
};

}  // namespace plim::host
