// Db::restore_from: the store replaced by a checked copy through the online backup API.
#include <memory>
#include <string>

#include "store/db.hpp"
#include "store/db_impl.hpp"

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
  sqlite3_backup* copy = sqlite3_backup_init(db, "main", raw, "main");
  if (copy == nullptr) return std::unexpected(sql::error_of(db));
  const int step = sqlite3_backup_step(copy, -1);
  sqlite3_backup_finish(copy);
  if (step != SQLITE_DONE) return std::unexpected(Error{sqlite3_errstr(step), step & 0xff});
  // The copy may come from an older version of the program, and this connection's own list
  // order does not see a change it made through the backup.
  impl_->order = ListOrder{};
  impl_->list_json_size = 0;
  return migrate(db);
}

}  // namespace plim::store
