// Automatic backups and the two backup commands of the window.
#include "host/backups.hpp"

#include <iostream>
#include <thread>

#include "backup/folder.hpp"
#include "backup/names.hpp"
#include "host/command_args.hpp"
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

}  // namespace

Backups::Backups(std::shared_ptr<AppState> state, std::filesystem::path db_path)
    : state_(std::move(state)),
      db_path_(std::move(db_path)),
      folder_(backup::backup_folder_for(db_path_)) {}

bool Backups::enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(db_path_, ec);
}

void Backups::take(const char* why) {
  std::lock_guard guard(making_);
  auto made = backup::make_backup(db_path_, folder_, store::now_ms());
  if (!made) std::cerr << "[plim] backup " << why << " failed: " << made.error().message << '\n';
}

void Backups::at_startup() {
  if (!enabled()) return;
  // Detached: the process may end in the middle of a copy; the half-made file has a temporary
  // name and is cleared by a later backup.
  std::thread([this] {
    if (older_than(newest_backup_ms(folder_), kStartupBackupAge)) take("at start-up");
  }).detach();
}

bool Backups::handles(std::string_view name) {
  return name == "list_backups" || name == "restore_backup";
}

bool Backups::backs_up_before(std::string_view name) {
  return name == "import_notes_json" || name == "import_notes_from_file" || name == "delete_note";
}

void Backups::before_command(std::string_view name) {
  if (!enabled() || !backs_up_before(name)) return;
  if (name != "delete_note") {
    take("before an import");
  } else if (older_than(newest_backup_ms(folder_), kDeleteBackupGap)) {
    take("before a delete");
  }
}

bool Backups::dispatch(std::string_view name, const nlohmann::json& args, const Reply& reply) {
  if (name == "list_backups") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (enabled()) {
      for (const auto& b : backup::list_backups(folder_)) {
        auto notes = store::count_backup_notes(b.path);
        list.push_back({{"name", b.name},
                        {"created_at", b.time_ms},
                        {"notes", notes ? nlohmann::ordered_json(*notes) : nullptr}});
      }
    }
    reply(to_text(list));
    return true;
  }
  if (name == "restore_backup") {
    auto file = string_arg(args, "restore_backup", "name");
    if (!file) {
      reply(std::unexpected(std::move(file.error())));
      return true;
    }
    // Only a backup of the folder, by its bare name: never a path from the page.
    const std::string file_name(*file);
    if (!backup::parse_backup_name(file_name) || !enabled()) {
      reply(std::unexpected("no backup named " + file_name));
      return true;
    }
    std::lock_guard guard(making_);
    auto notes = backup::restore_backup(*state_->db, db_path_, folder_, folder_ / file_name,
                                        store::now_ms());
    if (!notes) {
      reply(std::unexpected(std::move(notes.error().message)));
    } else {
      reply(to_text(*notes));
    }
    return true;
  }
  return false;
}

}  // namespace plim::host
