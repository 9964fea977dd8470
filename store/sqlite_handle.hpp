// Small RAII handles over SQLite's C API: opening a connection, statements, a cache of prepared
// statements that hands out reset-on-release uses, a row walker, and transactions. Used only
// inside store/.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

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

// How long a statement waits for another connection's lock before it fails with "database is
// locked": long enough for a backup or another program's short write to finish, short enough
// that a start-up against a file held open for good reports it within seconds.
inline constexpr int kBusyTimeoutMs = 5000;

// Opens the database `name` with `flags` (SQLITE_OPEN_READONLY, _READWRITE, _CREATE, _URI) and
// the settings every connection of the store shares: no mutex of SQLite's own (a connection is
// used under the store lock or by one thread), primary result codes, and the busy timeout. The
// one way the store opens a connection. Errors carry SQLite's message and result code.
Result<Connection> open(const std::string& name, int flags);

// The connection's current error text.
Error error_of(sqlite3* db);

// Runs a batch of statements (no results wanted).
Result<void> exec(sqlite3* db, const char* sql);

// One use of a prepared statement. Binds and reads by SQLite's numbering (parameters from 1,
// columns from 0). Resets the statement and clears its bindings when it goes out of scope, so
// text bound by pointer must outlive the use; a parameter left unbound is NULL.
class Use {
 public:
  Use(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Use(Use&& other) noexcept
      : db_(other.db_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        owned_(std::move(other.owned_)) {}
  Use& operator=(Use&&) = delete;
  ~Use();

  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  // Binds bytes as a BLOB (never NULL, also when empty).
  void bind_blob(int index, std::string_view bytes);

  // true: a row is ready; false: done; error: SQLite's message.
  Result<bool> step();
  // Runs to completion, expecting no row.
  Result<void> run();
  // Steps through every row, calling fn(const Use&) on each; fn answers void, or Result<void>
  // to stop the walk with its error.
  template <class Fn>
  Result<void> each_row(Fn&& fn);

  std::string text(int column) const;
  std::string_view text_view(int column) const;  // valid until the next step
  std::string_view blob_view(int column) const;  // a BLOB's bytes, valid until the next step
  std::int64_t int64(int column) const;
  bool is_null(int column) const;
  // The column's text, nullopt for NULL.
  std::optional<std::string> optional_text(int column) const;

 private:
  friend Result<Use> prepare(sqlite3* db, const char* sql);
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  Statement owned_;  // set for a statement prepared for this use alone
};

// A statement prepared for one use, finalized when the use ends: for SQL run once or rarely.
Result<Use> prepare(sqlite3* db, const char* sql);

template <class Fn>
Result<void> Use::each_row(Fn&& fn) {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&, const Use&>>) {
      fn(std::as_const(*this));
    } else if (auto r = fn(std::as_const(*this)); !r) {
      return r;
    }
  }
}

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

// A transaction that rolls back on every way out (an early return, an error, an exception)
// unless commit() succeeded. A failing rollback is ignored: SQLite has then ended the
// transaction itself.
class Transaction {
 public:
  enum class Kind {
    kDeferred,   // takes the write lock at its first write
    kImmediate,  // takes the write lock at once (waiting up to the busy timeout)
  };
  static Result<Transaction> begin(sqlite3* db, Kind kind = Kind::kImmediate);

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once committed or moved from
};

}  // namespace plim::store::sql
