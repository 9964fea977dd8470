// Small RAII handles over SQLite's C API: the connection, statements, and a cache of
// prepared statements that hands out reset-on-release uses.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/error.hpp"

namespace plim::store::sql {

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The connection's current error text.
Error error_of(sqlite3* db);

// Runs a batch of statements (no results wanted).
Result<void> exec(sqlite3* db, const char* sql);

// One use of a prepared statement. Binds and reads by SQLite's numbering (parameters from 1,
// columns from 0). Resets the statement and clears its bindings when it goes out of scope, so
// text bound by pointer must outlive the use.
class Use {
 public:
  Use(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Use(Use&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Use& operator=(Use&&) = delete;
  ~Use();

  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);

  // true: a row is ready; false: done; error: SQLite's message.
  Result<bool> step();
  // Runs to completion, expecting no row.
  Result<void> run();

  std::string text(int column) const;
  std::string_view text_view(int column) const;  // valid until the next step
  std::int64_t int64(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Prepared statements kept for the life of the connection, keyed by the address of their
// SQL text (a string literal). Used only under the store lock.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  Result<Use> use(const char* sql);
  void clear() { cache_.clear(); }

 private:
  sqlite3* db_;
  std::unordered_map<const char*, Statement> cache_;
};

}  // namespace plim::store::sql
