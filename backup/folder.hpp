// The backups folder beside the store: making a checked backup, listing, pruning, restoring.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/error.hpp"

namespace plim::backup {

struct BackupInfo {
  std::string name;            // "plim-2026-12-16-093000.db"
  std::filesystem::path path;  // inside the backups folder
  std::int64_t time_ms = 0;    // when it was made, from its name
};

// "<folder of the store>/backups".
std::filesystem::path backup_folder_for(const std::filesystem::path& db_path);

// The backups in folder, newest first; other files are ignored. A missing folder has none.
std::vector<BackupInfo> list_backups(const std::filesystem::path& folder);

// Makes a backup of the store file at db_path in folder (created owner-only when missing),
// named for now_ms: copied through the online backup API to a hidden temporary file, checked
// with PRAGMA quick_check, then given its name. Only after that are older backups pruned to the
// rolling policy (rotation.hpp). A copy that fails its check is removed and nothing is pruned.
// Safe while another connection or process writes the store, and from any thread.
store::Result<BackupInfo> make_backup(const std::filesystem::path& db_path,
                                      const std::filesystem::path& folder, std::int64_t now_ms);

// A checked backup of the store at db_path written to exactly dest (replaced atomically;
// owner-only when new). Nothing is pruned.
store::Result<void> backup_to_file(const std::filesystem::path& db_path,
                                   const std::filesystem::path& dest);

// Replaces the store db (open on db_path) with the backup in file after checking it; the store
// as it was is first backed up into folder itself (make_backup), so a restore can be undone.
// Answers the number of notes now in the store.
store::Result<std::int64_t> restore_backup(store::Db& db, const std::filesystem::path& db_path,
                                           const std::filesystem::path& folder,
                                           const std::filesystem::path& file, std::int64_t now_ms);

}  // namespace plim::backup
