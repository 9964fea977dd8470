// Automatic backups and the two backup commands of the window.
#include "host/backups.hpp"

#include <iostream>
#include <thread>

#include "backup/folder.hpp"
#include "backup/names.hpp"
#include "host/command_args.hpp"
#include "host/dispatcher.hpp"
#include "store/backup_file.hpp"
#include "store/clock.hpp"

namespace plim::host {
namespace {

std::int64_t newest_backup_ms(const std::filesystem::path& folder) {
  const auto all = backup::list_backups(folder);
  return all.empty() ? INT64_MIN : all.front().time_ms;
}

bool older_than(std::int64_t time_ms, std::chrono::milliseconds age) {
  return time_ms == INT64_MIN || store::now_ms() - time_ms > age.count();
}

// Makes one backup, one at a time from this process.
void make_one(std::mutex& making, const std::filesystem::path& db_path,
              const std::filesystem::path& folder, const char* why) {
  std::lock_guard guard(making);
  auto made = backup::make_backup(db_path, folder, store::now_ms());
  if (!made) std::cerr << "[plim] backup " << why << " failed: " << made.error().message << '\n';
}

}  // namespace

Backups::Backups(std::shared_ptr<AppState> state, std::filesystem::path db_path)
    : state_(std::move(state)),
      db_path_(std::move(db_path)),
      folder_(backup::backup_folder_for(db_path_)) {}

bool Backups::enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(db_path_, ec);
}

void Backups::take(const char* why) { make_one(*making_, db_path_, folder_, why); }

void Backups::at_startup() {
  if (!enabled()) return;
  // Detached, holding what it uses: the process may end in the middle of a copy; the half-made
  // file has a temporary name and is cleared by a later backup.
  std::thread([making = making_, db_path = db_path_, folder = folder_] {
    if (older_than(newest_backup_ms(folder), kStartupBackupAge)) {
      make_one(*making, db_path, folder, "at start-up");
    }
  }).detach();
}

void Backups::before_command(BackupBefore when) {
  if (!enabled()) return;
  if (when == BackupBefore::always) {
    take("before an import");
  } else if (when == BackupBefore::after_gap &&
             older_than(newest_backup_ms(folder_), kDeleteBackupGap)) {
    take("before a delete");
  }
}

Answer Backups::list() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (enabled()) {
    for (const auto& b : backup::list_backups(folder_)) {
      auto notes = store::count_backup_notes(b.path);
      list.push_back({{"name", b.name},
                      {"created_at", b.time_ms},
                      {"notes", notes ? nlohmann::ordered_json(*notes) : nullptr}});
    }
  }
  return to_text(list);
}

Answer Backups::restore(const std::string& file_name) {
  // Only a backup of the folder, by its bare name: never a path from the page.
  if (!backup::parse_backup_name(file_name) || !enabled()) {
    return std::unexpected("no backup named " + file_name);
  }
  std::lock_guard guard(*making_);
  auto notes =
      backup::restore_backup(*state_->db, db_path_, folder_, folder_ / file_name, store::now_ms());
  if (!notes) return std::unexpected(std::move(notes.error().message));
  return to_text(*notes);
}

Answer list_backups(Call& call) { return call.services.backups->list(); }

Answer restore_backup(Call& call) {
  auto file = string_arg(call.args, "restore_backup", "name");
  if (!file) return std::unexpected(std::move(file.error()));
  return call.services.backups->restore(std::string(*file));
}

}  // namespace plim::host
