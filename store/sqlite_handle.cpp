// RAII helpers over SQLite's C API.
#include "store/sqlite_handle.hpp"

namespace plim::store::sql {

// Wraps SQLite's C API so that handles are released on every path and failures travel as an Error
// in the Result instead of as return codes. A connection from open feeds prepare for one-off SQL,
// or a StatementCache for statements that are kept, and both hand out a Use. Bind its parameters
// first, then step or run it, and read columns only while step has answered true. A Transaction
// brackets such work and undoes it unless commit succeeds.
Result<Connection> open(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(raw != nullptr ? error_of(raw) : Error{sqlite3_errstr(rc), rc & 0xff});
  }
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

Error error_of(sqlite3* db) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  // The mask keeps the primary code in the low byte: an extended 526 (0x20e) becomes 14.
  return Error{msg != nullptr ? msg : "unknown error",
               db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM};
}

Result<void> exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg); rc != SQLITE_OK) {
    Error err{msg != nullptr ? msg : sqlite3_errmsg(db), rc & 0xff};
    sqlite3_free(msg);
    return std::unexpected(std::move(err));
  }
  return {};
}

// Only a borrowed statement is reset here, so that the cache's next use starts from the first row
// with no old bindings. An owned one is finalized by owned_ right after this body, and a
// moved-from use has a null stmt_ and does nothing.
Use::~Use() {
  if (stmt_ != nullptr && !owned_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Use::bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC makes SQLite keep the pointer without copying the bytes.
  sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Use::bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Use::bind_blob(int index, std::string_view bytes) {
  const char* data = bytes.data() != nullptr ? bytes.data() : "";
  sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_STATIC);
}

Result<bool> Use::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_));
}

Result<void> Use::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

std::string_view Use::text_view(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (p == nullptr) return {};
  // The length is asked for after sqlite3_column_text, which may convert the value; the count is
  // then that of the UTF-8 text.
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Use::blob_view(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  if (p == nullptr) return {};
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Use::text(int column) const { return std::string(text_view(column)); }

std::int64_t Use::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Use::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::optional<std::string> Use::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

Result<Use> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(error_of(db));
  }
  Use use(db, raw);
  use.owned_.reset(raw);
  return use;
}

// Two live uses of the same sql pointer share one statement, so the end of one resets the other in
// mid-walk.
Result<Use> StatementCache::use(const char* sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(error_of(db_));
    }
    it = cache_.emplace(sql, Statement(raw)).first;
  }
  return Use(db_, it->second.get());
}

Result<Transaction> Transaction::begin(sqlite3* db, Kind kind) {
  if (auto r = exec(db, kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return Transaction(db);
}

Transaction::~Transaction() {
  // Autocommit is back on when SQLite has already ended the transaction itself, and then there is
  // nothing to roll back.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Result<void> Transaction::commit() {
  if (auto r = exec(db_, "COMMIT"); !r) return r;  // still open: the destructor rolls back
  db_ = nullptr;
  return {};
}

}  // namespace plim::store::sql
