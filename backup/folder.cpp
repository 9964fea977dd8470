// Backups made, listed, pruned and restored in the folder beside the store.
#include "backup/folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "backup/names.hpp"
#include "backup/rotation.hpp"
#include "base/file_write.hpp"
#include "store/backup_file.hpp"

namespace plim::backup {
namespace {

namespace fs = std::filesystem;

store::Error os_error(const fs::path& path, int err) {
  return {path.string() + ": " + std::generic_category().message(err)};
}

// A hidden name in folder for a copy being made; never a backup name.
fs::path temporary_in(const fs::path& folder) {
  static std::atomic<unsigned> counter{0};
  return folder /
         (".making-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".db");
}

store::Error os_error(const base::FileError& e) { return {e.message()}; }

// Removes copies left behind by a process that ended while making one (an hour is far longer
// than any copy takes).
void remove_stale_temporaries(const fs::path& folder, std::int64_t now_ms) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".making-")) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    if (now_ms / 1000 - st.st_mtime > 3600) ::unlink(entry.path().c_str());
  }
}

void prune(const fs::path& folder) {
  const std::vector<BackupInfo> all = list_backups(folder);
  std::vector<std::int64_t> times;
  for (const auto& b : all) times.push_back(b.time_ms);
  const std::vector<bool> keep = backups_to_keep(times);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!keep[i]) ::unlink(all[i].path.c_str());
  }
}

// Copies the store into a temporary file in folder and checks it; answers the temporary path.
// base::place_file flushes it to disk as it gives it its name.
store::Result<fs::path> checked_copy(const fs::path& db_path, const fs::path& folder) {
  const fs::path temp = temporary_in(folder);
  auto fail = [&](store::Error e) -> store::Result<fs::path> {
    ::unlink(temp.c_str());
    ::unlink((temp.string() + "-journal").c_str());
    return std::unexpected(std::move(e));
  };
  if (auto copied = store::copy_database(db_path, temp); !copied) {
    return fail(std::move(copied.error()));
  }
  if (auto checked = store::check_backup(temp); !checked) return fail(std::move(checked.error()));
  return temp;
}

}  // namespace

fs::path backup_folder_for(const fs::path& db_path) { return db_path.parent_path() / "backups"; }

std::vector<BackupInfo> list_backups(const fs::path& folder) {
  std::vector<BackupInfo> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const auto time = parse_backup_name(name);
    if (!time || !entry.is_regular_file(ec)) continue;
    out.push_back({name, entry.path(), *time});
  }
  std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
    // Within one second the serial decides: "-10" after "-9", and any serial after none.
    if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
    if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
    return a.name > b.name;
  });
  return out;
}

namespace {

// One past the highest serial among the backups named for now_ms's second; 0 when there is none.
unsigned next_serial(const fs::path& folder, std::int64_t now_ms) {
  const std::int64_t second = *parse_backup_name(backup_file_name(now_ms));
  // Newest first, and within a second the highest serial first.
  for (const auto& b : list_backups(folder)) {
    if (b.time_ms > second) continue;
    if (b.time_ms < second) break;
    unsigned serial = 0;  // "plim-YYYY-MM-DD-HHMMSS" then "-N" or nothing, then ".db"
    const std::string_view rest = std::string_view(b.name).substr(23);
    std::from_chars(rest.data(), rest.data() + rest.size(), serial);
    return serial + 1;
  }
  return 0;
}

store::Result<BackupInfo> make_unpruned(const fs::path& db_path, const fs::path& folder,
                                        std::int64_t now_ms) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_error(folder, errno));
  }
  remove_stale_temporaries(folder, now_ms);
  auto temp = checked_copy(db_path, folder);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // A name after every backup of this second, so that the new one lists as the newest even when
  // pruning has removed the lower serials; link() never replaces a backup made at the same time.
  const unsigned first = next_serial(folder, now_ms);
  for (unsigned serial = first; serial < first + 1000; ++serial) {
    const std::string name = backup_file_name(now_ms, serial);
    const fs::path path = folder / name;
    auto placed = base::place_file(*temp, path, {.mode = base::WriteMode::create_new});
    if (placed) return BackupInfo{name, path, *parse_backup_name(name)};
    if (placed.error().code != EEXIST) {
      ::unlink(temp->c_str());
      return std::unexpected(os_error(placed.error()));
    }
  }
  ::unlink(temp->c_str());
  return std::unexpected(os_error(folder / backup_file_name(now_ms), EEXIST));
}

}  // namespace

store::Result<BackupInfo> make_backup(const fs::path& db_path, const fs::path& folder,
                                      std::int64_t now_ms) {
  auto made = make_unpruned(db_path, folder, now_ms);
  if (made) prune(folder);
  return made;
}

store::Result<void> backup_to_file(const fs::path& db_path, const fs::path& dest) {
  const fs::path folder = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
  auto temp = checked_copy(db_path, folder);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // A file already at dest keeps its permission bits; a new one stays owner-only.
  auto placed = base::place_file(
      *temp, dest, {.mode = base::WriteMode::replace, .rule = base::PermissionRule::keep_existing});
  if (!placed) {
    ::unlink(temp->c_str());
    return std::unexpected(os_error(placed.error()));
  }
  return {};
}

store::Result<std::int64_t> restore_backup(store::Db& db, const fs::path& db_path,
                                           const fs::path& folder, const fs::path& file,
                                           std::int64_t now_ms) {
  // Checked before anything happens: a bad file must not even cost a backup.
  auto notes = store::check_backup(file);
  if (!notes) return std::unexpected(std::move(notes.error()));
  // Pruned only after the restore: the new backup could otherwise push out the very file that
  // is being restored.
  auto before = make_unpruned(db_path, folder, now_ms);
  if (!before) return std::unexpected(std::move(before.error()));
  auto restored = db.restore_from(file);
  prune(folder);
  if (!restored) return std::unexpected(std::move(restored.error()));
  return *notes;
}

}  // namespace plim::backup
