// Db::restore_from: the store replaced by a checked copy through the online backup API.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/sync_schema.hpp"

namespace plim::store {
namespace {

struct Closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

Result<std::string> first_value(sqlite3* db, const char* sql) {
  sql::Statement stmt;
  {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(sql::error_of(db));
    }
    stmt.reset(raw);
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) return std::unexpected(sql::error_of(db));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return std::string(text != nullptr ? text : "");
}

// The values of one row's columns, NULL as nullopt.
using Row = std::vector<std::optional<std::string>>;

Result<Row> first_row(sqlite3* db, const char* sql, int columns) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(sql::error_of(db));
  }
  sql::Statement stmt(raw);
  Row row(static_cast<std::size_t>(columns));
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return row;
  if (rc != SQLITE_ROW) return std::unexpected(sql::error_of(db));
  for (int i = 0; i < columns; ++i) {
    if (sqlite3_column_type(raw, i) == SQLITE_NULL) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
    row[static_cast<std::size_t>(i)] = std::string(text, sqlite3_column_bytes(raw, i));
  }
  return row;
}

// Makes the restored copy a new sync device that keeps the replaced store's sync settings.
Result<void> become_new_device(sqlite3* db, const Row& settings) {
  if (auto r = sql::exec(db, "BEGIN IMMEDIATE;"); !r) return r;
  auto step = [&]() -> Result<void> {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sqltext::kSyncNewDevice, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(sql::error_of(db));
    }
    sql::Statement stmt(raw);
    sql::Use use(db, raw);
    for (std::size_t i = 0; i < settings.size(); ++i) {
      if (settings[i]) use.bind(static_cast<int>(i) + 1, *settings[i]);
    }
    if (auto r = use.run(); !r) return r;
    return sql::exec(db, sqltext::kSyncRequeueAll);
  };
  if (auto r = step(); !r) {
    sql::exec(db, "ROLLBACK;");
    return r;
  }
  return sql::exec(db, "COMMIT;");
}

}  // namespace

Result<void> Db::restore_from(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> source(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(raw != nullptr ? sql::error_of(raw) : Error{sqlite3_errstr(rc), rc});
  }
  auto check = first_value(raw, "PRAGMA quick_check;");
  if (!check) return std::unexpected(std::move(check.error()));
  if (*check != "ok") return std::unexpected(Error{*check, SQLITE_CORRUPT});
  auto has_notes = first_value(
      raw, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'notes';");
  if (!has_notes) return std::unexpected(std::move(has_notes.error()));
  if (*has_notes != "1") return std::unexpected(Error{file.string() + " is not a notes backup"});

  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto settings = first_row(db, sqltext::kSyncSettings, 3);
  if (!settings) return std::unexpected(std::move(settings.error()));
  sqlite3_backup* copy = sqlite3_backup_init(db, "main", raw, "main");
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
