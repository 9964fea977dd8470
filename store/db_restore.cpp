// Db::restore_from: the store replaced by a checked copy through the online backup API.
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/sync_schema.hpp"

namespace plim::store {
namespace {

// The replaced store's folder, key salt and key (NULL as nullopt).
using SyncSettingsRow = std::vector<std::optional<std::string>>;

Result<SyncSettingsRow> read_sync_settings(sqlite3* db) {
  auto use = sql::prepare(db, sqltext::kSyncSettings);
  if (!use) return std::unexpected(std::move(use.error()));
  SyncSettingsRow row(3);
  auto found = use->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) {
    for (int i = 0; i < 3; ++i) row[static_cast<std::size_t>(i)] = use->optional_text(i);
  }
  return row;
}

// Makes the restored copy a new sync device that keeps the replaced store's sync settings.
Result<void> become_new_device(sqlite3* db, const SyncSettingsRow& settings) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  {
    auto use = sql::prepare(db, sqltext::kSyncNewDevice);
    if (!use) return std::unexpected(std::move(use.error()));
    for (std::size_t i = 0; i < settings.size(); ++i) {
      if (settings[i]) use->bind(static_cast<int>(i) + 1, *settings[i]);
    }
    if (auto r = use->run(); !r) return r;
  }
  if (auto r = sql::exec(db, sqltext::kSyncRequeueAll); !r) return r;
  return tx->commit();
}

}  // namespace

Result<void> Db::restore_from(const std::filesystem::path& file) {
  auto source = open_checked_copy(file);
  if (!source) return std::unexpected(std::move(source.error()));

  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto settings = read_sync_settings(db);
  if (!settings) return std::unexpected(std::move(settings.error()));
  sqlite3_backup* copy = sqlite3_backup_init(db, "main", source->get(), "main");
  if (copy == nullptr) return std::unexpected(sql::error_of(db));
  const int step = sqlite3_backup_step(copy, -1);
  sqlite3_backup_finish(copy);
  if (step != SQLITE_DONE) return std::unexpected(Error{sqlite3_errstr(step), step & 0xff});
  // The copy may come from an older version of the program, and this connection's own list
  // order does not see a change it made through the backup.
  impl_->order = ListOrder{};
  impl_->list_json_size = 0;
  if (auto r = migrate(db); !r) return r;
  return become_new_device(db, *settings);
}

}  // namespace plim::store
